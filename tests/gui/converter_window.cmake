# Converter windows under Xvfb with real ffmpeg. The site cases route tool pages in the real
# main window at the built-in URL, so that program takes the site's port.
pkg_check_modules(V5_CONVERTER_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
v5_add_test(test_converter_window LABEL gui TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/converter_window/test_converter_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/converter_window/test_compress_mode.cpp
  LIBS v5gui v5mediafixtures PkgConfig::V5_CONVERTER_HTTPLIB Qt5::Test)
target_include_directories(test_converter_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/converter_window)
target_compile_definitions(test_converter_window PRIVATE V5_FFMPEG_DEV_ARCHIVE="${V5_FFMPEG_DEV_ARCHIVE}")

v5_add_test(test_converter_site LABEL gui TIMEOUT 180 FIXED_PORTS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/converter_window/test_converter_site.cpp
  LIBS v5sitewindow v5mediafixtures Qt5::Test)
target_include_directories(test_converter_site PRIVATE ${CMAKE_CURRENT_LIST_DIR}/converter_window)

# The converter window's job against the plain commands (bench/media/run.sh): built on
# request only, never run as a test.
add_executable(window_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/media/window_bench.cpp)
set_target_properties(window_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(window_bench PRIVATE v5gui)
