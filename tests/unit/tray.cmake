v5_add_test(test_tray_icon LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray/test_tray_icon.cpp
  LIBS v5gui)
