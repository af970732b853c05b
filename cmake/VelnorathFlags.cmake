# Compiler flags shared by the engine, its tests and tools.
set(VELNORATH_ENGINE_FLAGS -O2 -msse2 -ffp-contract=off -fno-strict-aliasing)
set(VELNORATH_WARNINGS -Wall -Wextra)
add_compile_options(${VELNORATH_WARNINGS} -g)

if(VELNORATH_SANITIZE)
  add_compile_options(-fsanitize=${VELNORATH_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VELNORATH_SANITIZE})
endif()
