# OWN_DISPLAY: the downloads-folder cases look for a visible window whose title holds
# "Vorlan5" and "Downloads" anywhere on the display, and other cases of this program show
# such windows; on one display side by side, one case finds another's window.
v5_add_test(test_bridge LABEL gui TIMEOUT 120 OWN_DISPLAY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge/test_bridge.cpp
  LIBS v5pageharness Qt5::Test)

# The web figures (bench/web/run.sh): built on request only, never run as tests.
add_executable(bare_view EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/web/bare_view.cpp)
set_target_properties(bare_view PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bare_view PRIVATE Qt5::WebEngineWidgets)
add_executable(bridge_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/web/bridge_bench.cpp)
set_target_properties(bridge_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bridge_bench PRIVATE v5gui)
