# A real second launcher asks this test process, standing in for the running launcher,
# to show its windows while the test's GUI thread is busy.
v5_add_test(test_startup_show LABEL gui TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_show/test_startup_show.cpp
  LIBS v5gui v5x11probe Qt5::Test)
add_dependencies(test_startup_show vorlan5-launcher)
