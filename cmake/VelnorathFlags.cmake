# Compiler flags shared by the engine, its tests and tools.
set(VELNORATH_ENGINE_FLAGS -O2 -msse2 -ffp-contract=off -fno-strict-aliasing)
set(VELNORATH_WARNINGS -Wall -Wextra)
# Debug sections are compressed: every test program links the whole engine, so they set the size
# of a build tree. The sanitizer builds keep only line tables, which is all their reports print.
add_compile_options(${VELNORATH_WARNINGS} -gz)
add_link_options(-gz)

if(VELNORATH_SANITIZE)
  add_compile_options(-g1 -fsanitize=${VELNORATH_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VELNORATH_SANITIZE})
else()
  add_compile_options(-g)
endif()
