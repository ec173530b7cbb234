# plenko-monitoring: the fleet's Prometheus rules and Grafana dashboard, one architecture-
# independent package for the monitoring host (not for the boxes). The rules' unit tests run
# with promtool from Debian's prometheus package.
set(plenko_monitoring_dir ${CMAKE_INSTALL_DATAROOTDIR}/plenko-monitoring)
set(plenko_monitoring_build_dir "${PLENKO_PACKAGE_BUILD_DIR}/plenko-monitoring")

install(FILES "${PLENKO_DEPLOY_DIR}/prometheus/plenko.rules.yml"
        DESTINATION ${plenko_monitoring_dir}/prometheus COMPONENT monitoring)
install(FILES "${PLENKO_DEPLOY_DIR}/grafana/plenko-fleet.json" "${PLENKO_DEPLOY_DIR}/grafana/plenko-dashboards.yaml"
        DESTINATION ${plenko_monitoring_dir}/grafana COMPONENT monitoring)
plenko_gzip("${PLENKO_DEPLOY_DIR}/debian/changelog" "${plenko_monitoring_build_dir}/changelog.gz")
add_custom_target(plenko-monitoring-files ALL DEPENDS "${plenko_monitoring_build_dir}/changelog.gz")
install(FILES "${PLENKO_DEPLOY_DIR}/debian/copyright" "${plenko_monitoring_build_dir}/changelog.gz"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/plenko-monitoring COMPONENT monitoring)

set(CPACK_DEBIAN_MONITORING_PACKAGE_NAME plenko-monitoring)
set(CPACK_DEBIAN_MONITORING_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_MONITORING_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_MONITORING_PACKAGE_SUGGESTS "prometheus, prometheus-node-exporter")
set(CPACK_DEBIAN_MONITORING_DESCRIPTION "Plenko fleet monitoring: Prometheus rules and a Grafana dashboard
Recording and alert rules for a fleet of plenko-mdb vending machines and
plenko-topup kiosks whose metrics node_exporter's textfile collector reads
(backend unreachable, settlements owed, board or card reader lost, a board
link that flaps, metrics files no longer rewritten, failing top-ups, versions
that differ), and a provisionable Grafana dashboard of the fleet.")
list(APPEND plenko_package_components monitoring)

if(PLENKO_BUILD_TESTS)
  find_program(PLENKO_PROMTOOL promtool)
  if(PLENKO_PROMTOOL)
    add_test(NAME monitoring.rules COMMAND "${PLENKO_PROMTOOL}" test rules plenko.rules.test.yml
             WORKING_DIRECTORY "${PLENKO_DEPLOY_DIR}/prometheus")
  else()
    add_test(NAME monitoring.rules COMMAND sh -c "echo 'promtool not found: install Debian prometheus (make deps)'; exit 1")
  endif()
endif()
