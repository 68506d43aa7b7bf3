# Bad input from page script through the real bridge: every host operation, one table each.
v5_add_test(test_bridge_bad_input LABEL gui TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_bad_input/test_bridge_bad_input.cpp
  LIBS v5pageharness v5mediafixtures)
