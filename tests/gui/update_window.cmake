# The update window under a display (xvfb-run), fed by reports from a worker thread.
# Its cases make their window the active one (OWN_DISPLAY).
v5_add_test(test_update_window LABEL gui OWN_DISPLAY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_window/test_update_window.cpp
  LIBS v5gui Qt5::Test)
