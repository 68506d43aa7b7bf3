# The media host operations through the host bridge, in the real web view.
v5_add_test(test_media_bridge LABEL gui TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_bridge/test_media_bridge.cpp
  LIBS v5pageharness v5devsite v5mediafixtures)
