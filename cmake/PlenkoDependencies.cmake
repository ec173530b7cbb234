# Every outside library comes from Debian packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

if(PLENKO_FUZZ)
  # Debian's toml++ is a shared library built without sanitizer instrumentation; the fuzz
  # build compiles the header-only form instead.
  find_path(TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h REQUIRED)
  add_library(plenko_toml INTERFACE)
  target_include_directories(plenko_toml SYSTEM INTERFACE ${TOMLPLUSPLUS_INCLUDE_DIR})
  target_compile_definitions(plenko_toml INTERFACE TOML_HEADER_ONLY=1 NDEBUG)
else()
  find_package(tomlplusplus 3.3 REQUIRED)
  add_library(plenko_toml INTERFACE)
  target_link_libraries(plenko_toml INTERFACE tomlplusplus::tomlplusplus)
endif()

if(PLENKO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(OpenSSL REQUIRED)
endif()
if(PLENKO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
