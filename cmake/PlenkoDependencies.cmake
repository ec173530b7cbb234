# Every outside library comes from Debian packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# openpty for the pseudo-terminals of the tests and the simulator; the C library provides it, so it
# is named by its link name behind a target like every other dependency.
add_library(plenko::util INTERFACE IMPORTED)
set_property(TARGET plenko::util PROPERTY INTERFACE_LINK_LIBRARIES util)
# sd_journal_sendv and sd_notify: native journal entries and the supervisor's notifications.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# The daemon's store of pending settlements.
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
