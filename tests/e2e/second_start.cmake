v5_add_test(test_second_start LABEL e2e TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/second_start/test_second_start.cpp
  LIBS v5x11probe Qt5::Test)
add_dependencies(test_second_start vorlan5-launcher)
