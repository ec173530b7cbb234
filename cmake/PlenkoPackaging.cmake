# Installation layout and Debian packages: one package per program, and a -dbgsym package with
# its debug symbols, built with
#   cmake --build <dir> --target package    (or: make packages; make packages-check adds lintian)
# Each package installs the program (stripped), its systemd unit, its /etc/default file (a
# conffile), a manual page, the example configuration and the README; its maintainer scripts
# create the "plenko" system user, enable the service, restart it after an upgrade, stop it on
# removal and clean up on purge.
include(GNUInstallDirs)

set(PLENKO_DEPLOY_DIR "${PROJECT_SOURCE_DIR}/deploy")
set(PLENKO_PACKAGE_BUILD_DIR "${PROJECT_BINARY_DIR}/deploy")
set(plenko_other_package_mdb plenko-topup)
set(plenko_other_package_topup plenko-mdb)
set(VERSION ${PROJECT_VERSION})

# Debian wants manual pages and changelogs compressed, without a time stamp in the header so
# that a rebuild gives the same bytes.
function(plenko_gzip source output)
  add_custom_command(OUTPUT "${output}"
    COMMAND gzip -9nc "${source}" > "${output}"
    DEPENDS "${source}"
    VERBATIM)
endfunction()

# The program stripped for its package; its debug information goes to the -dbgsym package.
function(plenko_install_split_program target component)
  set(split_dir "${PLENKO_PACKAGE_BUILD_DIR}/${target}/split")
  set(stripped "${split_dir}/${target}")
  add_custom_command(OUTPUT "${stripped}"
    COMMAND "${CMAKE_COMMAND}" -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF}
            -DINPUT=$<TARGET_FILE:${target}> -DSTRIPPED=${stripped} -DDEBUG_DIR=${split_dir}/debug
            -P "${PROJECT_SOURCE_DIR}/cmake/PlenkoSplitDebug.cmake"
    DEPENDS ${target} "${PROJECT_SOURCE_DIR}/cmake/PlenkoSplitDebug.cmake"
    COMMENT "Splitting the debug information off ${target}"
    VERBATIM)
  add_custom_target(${target}-split ALL DEPENDS "${stripped}")
  install(PROGRAMS "${stripped}" DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  install(DIRECTORY "${split_dir}/debug/" DESTINATION ${CMAKE_INSTALL_LIBDIR}/debug COMPONENT ${component}dbgsym)
  # As Debian's own -dbgsym packages: the documentation is the program package's.
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc\")
file(CREATE_LINK ${target} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/${target}-dbgsym\" SYMBOLIC)"
          COMPONENT ${component}dbgsym)
endfunction()

set(plenko_components mdb)
if(PLENKO_BUILD_KIOSK)
  list(APPEND plenko_components topup)
endif()

set(plenko_compressed_files)
set(script_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(component IN LISTS plenko_components)
  set(PACKAGE plenko-${component})
  plenko_install_split_program(${PACKAGE} ${component})
  set(OTHER_PACKAGE ${plenko_other_package_${component}})
  set(package_dir "${PLENKO_PACKAGE_BUILD_DIR}/${PACKAGE}")
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE})

  install(FILES "${PLENKO_DEPLOY_DIR}/systemd/${PACKAGE}.service"
          DESTINATION lib/systemd/system COMPONENT ${component})
  install(FILES "${PLENKO_DEPLOY_DIR}/${PACKAGE}.default"
          DESTINATION /etc/default RENAME ${PACKAGE} COMPONENT ${component})
  install(FILES "${PROJECT_SOURCE_DIR}/examples/plenko.toml" "${PROJECT_SOURCE_DIR}/README.md"
                "${PLENKO_DEPLOY_DIR}/debian/copyright"
          DESTINATION ${doc_dir} COMPONENT ${component})

  plenko_gzip("${PLENKO_DEPLOY_DIR}/debian/changelog" "${package_dir}/changelog.gz")
  configure_file("${PLENKO_DEPLOY_DIR}/man/${PACKAGE}.8" "${package_dir}/${PACKAGE}.8" @ONLY)
  plenko_gzip("${package_dir}/${PACKAGE}.8" "${package_dir}/${PACKAGE}.8.gz")
  list(APPEND plenko_compressed_files "${package_dir}/changelog.gz" "${package_dir}/${PACKAGE}.8.gz")
  install(FILES "${package_dir}/changelog.gz" DESTINATION ${doc_dir} COMPONENT ${component})
  install(FILES "${package_dir}/${PACKAGE}.8.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT ${component})

  set(control_files)
  foreach(script postinst prerm postrm)
    configure_file("${PLENKO_DEPLOY_DIR}/debian/${script}.in" "${package_dir}/control/${script}" @ONLY
                   FILE_PERMISSIONS ${script_permissions})
    list(APPEND control_files "${package_dir}/control/${script}")
  endforeach()
  # Local changes to the /etc/default file (SSL_CERT_FILE, the Qt platform) survive upgrades.
  file(WRITE "${package_dir}/control/conffiles" "/etc/default/${PACKAGE}\n")
  list(APPEND control_files "${package_dir}/control/conffiles")
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA "${control_files}")

  set(CPACK_DEBIAN_${upper}DBGSYM_PACKAGE_NAME ${PACKAGE}-dbgsym)
  set(CPACK_DEBIAN_${upper}DBGSYM_PACKAGE_DEPENDS "${PACKAGE} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_${upper}DBGSYM_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_${upper}DBGSYM_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_${upper}DBGSYM_DESCRIPTION "debug symbols for ${PACKAGE}
The debug information of /usr/bin/${PACKAGE}, found by its build id, for a
debugger or for reading a core dump of the program.")
  list(APPEND plenko_package_components ${component} ${component}dbgsym)
endforeach()
add_custom_target(plenko-package-files ALL DEPENDS ${plenko_compressed_files})
# The monitoring package is architecture-independent: the build for this machine makes it, a
# cross-build for another architecture would only make the same one again.
if(NOT CMAKE_CROSSCOMPILING)
  include(PlenkoMonitoringPackage)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plenko)
# Each package's description has its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_VENDOR "Plenko")
set(CPACK_PACKAGE_CONTACT "Plenko maintainers <maintainers@plenko.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${plenko_package_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  # dpkg-shlibdeps computes the dependencies for the architecture dpkg-architecture names, the
  # build machine's unless told otherwise: cpack reads this file before it packages.
  set(CPACK_PROJECT_CONFIG_FILE "${PLENKO_PACKAGE_BUILD_DIR}/cpack-host-architecture.cmake")
  file(WRITE "${CPACK_PROJECT_CONFIG_FILE}" "set(ENV{DEB_HOST_ARCH} arm64)\n")
endif()

set(CPACK_DEBIAN_MDB_PACKAGE_NAME plenko-mdb)
set(CPACK_DEBIAN_MDB_DESCRIPTION "Plenko vending daemon: cashless card payments at an MDB vending machine
plenko-mdb drives an MDB interface board beside a vending machine: it reads a
customer's card, offers the balance kept by the ostrum service to the machine,
reserves the price and commits or releases it by the machine's report.")
# acl: the maintainer scripts let the service write its metrics file (postinst.in).
set(CPACK_DEBIAN_MDB_PACKAGE_DEPENDS "acl, adduser, systemd")
# sqlite3 lets a purge look for settlements still owed before it removes the state directory.
set(CPACK_DEBIAN_MDB_PACKAGE_SUGGESTS "proxmark3, sqlite3")

set(CPACK_DEBIAN_TOPUP_PACKAGE_NAME plenko-topup)
set(CPACK_DEBIAN_TOPUP_DESCRIPTION "Plenko top-up kiosk: touch-screen card top-ups (Qt 6 Quick)
plenko-topup shows a full-screen window where a customer presents a card, sees
the balance, chooses an amount and pays it at a separate payment terminal; the
balance is kept by the ostrum service.")
# QML modules are loaded at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_TOPUP_PACKAGE_DEPENDS
    "acl, adduser, systemd, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, qt6-qpa-plugins")
set(CPACK_DEBIAN_TOPUP_PACKAGE_SUGGESTS "proxmark3, sqlite3")

include(CPack)

# The packages as built, and the purge of their postrm against scratch roots. Neither is run
# for a cross-build: the packages' programs are checked by running them.
if(PLENKO_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME packages.contents
           COMMAND bash "${PLENKO_DEPLOY_DIR}/tests/package-contents.sh" --build "${PROJECT_BINARY_DIR}"
                   ${PROJECT_VERSION})
  set_tests_properties(packages.contents PROPERTIES TIMEOUT 600)
  foreach(component IN LISTS plenko_components)
    add_test(NAME packages.plenko-${component}.purge
             COMMAND bash "${PLENKO_DEPLOY_DIR}/tests/postrm-purge.sh"
                     "${PLENKO_PACKAGE_BUILD_DIR}/plenko-${component}/control/postrm"
                     ${plenko_other_package_${component}})
  endforeach()
endif()
