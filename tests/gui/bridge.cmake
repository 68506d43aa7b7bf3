# OWN_DISPLAY: the downloads-folder cases look for a visible window whose title holds
# "Vorlan5" and "Downloads" anywhere on the display, and other cases of this program show
# such windows; on one display side by side, one case finds another's window.
v5_add_test(test_bridge LABEL gui TIMEOUT 120 OWN_DISPLAY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/test_bridge.cpp
  LIBS v5pageharness Qt5::Test)
