# A qt.conf planted beside the installed launcher changes nothing: the packaged launcher of
# the update fixture, with a planted qt.conf that sends Qt's plugins to a folder holding a
# marker plugin. Fixed ports like the other update tests.
v5_add_test(test_update_qt_conf LABEL e2e TIMEOUT 180 FIXED_PORTS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_qt_conf/test_update_qt_conf.cpp
  LIBS v5e2eupdate v5core)
add_library(v5_marker_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/update_qt_conf/marker_plugin.cpp)
target_link_libraries(v5_marker_plugin PRIVATE Qt5::Gui)
set_target_properties(v5_marker_plugin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/marker_plugin)
add_dependencies(test_update_qt_conf v5_marker_plugin)
target_compile_definitions(test_update_qt_conf PRIVATE V5_MARKER_PLUGIN="$<TARGET_FILE:v5_marker_plugin>")
