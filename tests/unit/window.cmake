v5_add_test(test_window_logic LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window/test_window_logic.cpp
  LIBS v5gui)
