# The high-DPI set-up and every window at 100 %, 125 %, 150 % and 200 % (QT_SCALE_FACTOR,
# one child process per scale).
v5_add_test(test_high_dpi LABEL gui TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/high_dpi/test_high_dpi.cpp
  LIBS v5gui v5x11probe Qt5::Test)
target_include_directories(test_high_dpi PRIVATE ${CMAKE_CURRENT_LIST_DIR}/converter_window)
