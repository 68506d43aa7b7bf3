# The update window under a display (xvfb-run), fed by reports from a worker thread.
# Its cases make their window the active one: each process on a display of its own
# (the test command runs through the target's emulator, set as the target is made).
set(_v5_emulator_before "${CMAKE_CROSSCOMPILING_EMULATOR}")
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/own_display.sh)
v5_add_test(test_update_window LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_window/test_update_window.cpp
  LIBS v5gui Qt5::Test)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_v5_emulator_before}")
