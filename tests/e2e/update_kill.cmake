# An update run killed at each distinct point, with the packaged launcher and the development
# update server of update_swap.cmake (which builds them); the same fixed update port, so the
# same lock.
v5_add_test(test_update_kill LABEL e2e TIMEOUT 300 LOCK site_port
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/update_kill/test_update_kill.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_kill/kill_harness.h
    ${CMAKE_CURRENT_LIST_DIR}/update_kill/kill_harness.cpp
  LIBS v5devupdate)
add_dependencies(test_update_kill vorlan5-launcher-packaged vorlan5-devupdate)
target_compile_definitions(test_update_kill PRIVATE
  V5_PACKAGED_TEST_BUILD="${V5_PACKAGED_TEST_BUILD}"
  V5_TEST_UPDATE_PORT=${V5_TEST_UPDATE_PORT}
  V5_CMAKE_COMMAND="${CMAKE_COMMAND}")
