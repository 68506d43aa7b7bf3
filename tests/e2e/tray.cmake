# The real launcher's tray icon in a real tray host (trayer) on a display of the test's own,
# driven with xdotool, and the same launcher on a display without a tray; the development
# site at the built-in site URL.
v5_add_test(test_tray LABEL e2e TIMEOUT 180 FIXED_PORTS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray/test_tray.cpp
  LIBS v5gui v5devsite v5x11probe Qt5::Test)
add_dependencies(test_tray vorlan5-launcher)
