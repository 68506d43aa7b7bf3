v5_add_test(test_startup LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup/test_startup.cpp
  LIBS v5sitewindow Qt5::Test)
