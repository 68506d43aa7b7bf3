# An update run killed at each distinct point, with the packaged launcher and the development
# update server of the update fixture; the fixed update port.
v5_add_test(test_update_kill LABEL e2e TIMEOUT 300 FIXED_PORTS
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/update_kill/test_update_kill.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_kill/kill_harness.h
    ${CMAKE_CURRENT_LIST_DIR}/update_kill/kill_harness.cpp
  LIBS v5e2eupdate v5devupdate)
