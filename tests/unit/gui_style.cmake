v5_add_test(test_window_look LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_style/test_window_look.cpp
  LIBS v5gui)
