# Its launchers open the built-in site URL (FIXED_PORTS): they must never add requests to
# another test's development site on that port.
v5_add_test(test_second_start LABEL e2e TIMEOUT 180 FIXED_PORTS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/second_start/test_second_start.cpp
  LIBS v5x11probe Qt5::Test)
add_dependencies(test_second_start vorlan5-launcher)
