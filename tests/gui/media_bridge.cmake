# The media host operations through the host bridge, in the real web view. One case serves
# the development archive at the built-in URL, so the program takes the site's port.
v5_add_test(test_media_bridge LABEL gui TIMEOUT 120 FIXED_PORTS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_bridge/test_media_bridge.cpp
  LIBS v5pageharness v5devsite v5mediafixtures)
target_compile_definitions(test_media_bridge PRIVATE V5_FFMPEG_DEV_ARCHIVE="${V5_FFMPEG_DEV_ARCHIVE}")
