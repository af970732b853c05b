# Release numbers and the build stamp reported by the version record.
set(VELNORATH_BUILD_NUMBER 1 CACHE STRING "Build number reported by the version record")
string(TIMESTAMP VELNORATH_BUILD_MONTH "%m" UTC)
string(TIMESTAMP VELNORATH_BUILD_DAY "%d" UTC)
string(TIMESTAMP VELNORATH_BUILD_YEAR "%Y" UTC)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR month_index "${VELNORATH_BUILD_MONTH} - 1")
list(GET months ${month_index} month_name)
math(EXPR day_number "${VELNORATH_BUILD_DAY}")
set(VELNORATH_BUILD_DATE "${month_name} ${day_number} ${VELNORATH_BUILD_YEAR}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/api/build_info.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/velnorath_build_info.h @ONLY)
