# Installation layout and Debian packages: one package per program, built with
#   cmake --build <dir> --target package    (or: make packages)
# The packages install the program, its systemd unit, /etc/default file and an example
# configuration; the postinst creates the unprivileged "plenko" system user.
include(GNUInstallDirs)

set(PLENKO_DEPLOY_DIR "${PROJECT_SOURCE_DIR}/deploy")
foreach(component mdb topup)
  install(FILES "${PLENKO_DEPLOY_DIR}/systemd/plenko-${component}.service"
          DESTINATION lib/systemd/system COMPONENT ${component})
  install(FILES "${PLENKO_DEPLOY_DIR}/plenko-${component}.default"
          DESTINATION /etc/default RENAME plenko-${component} COMPONENT ${component})
  install(FILES "${PROJECT_SOURCE_DIR}/examples/plenko.toml" "${PROJECT_SOURCE_DIR}/README.md"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/plenko-${component} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plenko)
set(CPACK_PACKAGE_VENDOR "Plenko")
set(CPACK_PACKAGE_CONTACT "Plenko maintainers <maintainers@plenko.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL mdb topup)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()

set(CPACK_DEBIAN_MDB_PACKAGE_NAME plenko-mdb)
set(CPACK_DEBIAN_MDB_DESCRIPTION "Plenko vending daemon: cashless card payments at an MDB vending machine")
set(CPACK_DEBIAN_MDB_PACKAGE_DEPENDS "adduser, systemd")
set(CPACK_DEBIAN_MDB_PACKAGE_SUGGESTS "proxmark3")
set(CPACK_DEBIAN_MDB_PACKAGE_CONTROL_EXTRA "${PLENKO_DEPLOY_DIR}/debian/postinst")

set(CPACK_DEBIAN_TOPUP_PACKAGE_NAME plenko-topup)
set(CPACK_DEBIAN_TOPUP_DESCRIPTION "Plenko top-up kiosk: touch-screen card top-ups (Qt 6 Quick)")
# QML modules are loaded at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_TOPUP_PACKAGE_DEPENDS
    "adduser, systemd, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtquick-templates, qml6-module-qtqml-workerscript, qt6-qpa-plugins")
set(CPACK_DEBIAN_TOPUP_PACKAGE_CONTROL_EXTRA "${PLENKO_DEPLOY_DIR}/debian/postinst")

include(CPack)
