v5_add_test(test_window_routing LABEL gui FIXED_PORTS TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_routing/test_window_routing.cpp
  LIBS v5sitewindow Qt5::Test)
