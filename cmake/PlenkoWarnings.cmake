# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(PLENKO_WERROR)
  add_compile_options(-Werror)
endif()

if(PLENKO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(PLENKO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PLENKO_FUZZ needs clang (use the fuzz preset)")
  endif()
  # libstdc++ 12 hides std::expected unless the compiler announces P0848 (conditionally trivial
  # special members). Clang 16 implements it but still reports the older concepts level.
  add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=unreachable -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
