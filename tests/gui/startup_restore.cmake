v5_add_test(test_startup_restore LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_restore/test_startup_restore.cpp
  LIBS v5gui Qt5::Test)
