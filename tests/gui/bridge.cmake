v5_add_test(test_bridge LABEL gui TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/test_bridge.cpp
  LIBS v5pageharness Qt5::Test)
