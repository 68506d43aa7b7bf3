# The settings a packaged build is refused with (cmake/packaged_checks.cmake), each case run in
# CMake's script mode; no build needed.
add_test(NAME PackagedSettings.RefusesDevelopmentLoopbackAndLatestSettings
  COMMAND ${CMAKE_COMMAND} -DV5_CHECKS=${CMAKE_SOURCE_DIR}/cmake/packaged_checks.cmake
          -P ${CMAKE_CURRENT_LIST_DIR}/packaged_settings/run_cases.cmake)
set_tests_properties(PackagedSettings.RefusesDevelopmentLoopbackAndLatestSettings PROPERTIES LABELS unit TIMEOUT 60)
