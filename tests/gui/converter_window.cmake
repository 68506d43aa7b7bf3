# Converter windows under Xvfb with real ffmpeg. The site cases route tool pages in the real
# main window at the built-in URL, so that program takes the site's port.
v5_add_test(test_converter_window LABEL gui TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/converter_window/test_converter_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/converter_window/test_compress_mode.cpp
          ${CMAKE_CURRENT_LIST_DIR}/converter_window/test_converter_access.cpp
          ${CMAKE_CURRENT_LIST_DIR}/converter_window/test_conversion_job.cpp
  LIBS v5gui v5mediafixtures v5httplib Qt5::Test)
target_include_directories(test_converter_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/converter_window)
target_compile_definitions(test_converter_window PRIVATE V5_FFMPEG_DEV_ARCHIVE="${V5_FFMPEG_DEV_ARCHIVE}")

v5_add_test(test_converter_site LABEL gui TIMEOUT 180 FIXED_PORTS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/converter_window/test_converter_site.cpp
  LIBS v5sitewindow v5mediafixtures Qt5::Test)
target_include_directories(test_converter_site PRIVATE ${CMAKE_CURRENT_LIST_DIR}/converter_window)

# The job queue on a bound of 2, the program's own setting (set before anything reads it).
v5_add_test(test_converter_queue LABEL gui TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/converter_window/test_converter_queue.cpp
  LIBS v5gui v5mediafixtures Qt5::Test)
target_include_directories(test_converter_queue PRIVATE ${CMAKE_CURRENT_LIST_DIR}/converter_window)

# A converter's end told in a real tray host (trayer). The program starts its own display
# with the tray host in it before its QApplication, so it has a main of its own.
add_executable(test_converter_tray ${CMAKE_CURRENT_LIST_DIR}/converter_window/test_converter_tray.cpp)
add_dependencies(gui-tests test_converter_tray)
set_target_properties(test_converter_tray PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_include_directories(test_converter_tray PRIVATE ${CMAKE_CURRENT_LIST_DIR}/converter_window)
target_link_libraries(test_converter_tray PRIVATE v5isolation v5testenv v5gui v5mediafixtures v5x11probe Qt5::Test GTest::gtest)
gtest_discover_tests(test_converter_tray
  DISCOVERY_MODE PRE_TEST
  NO_PRETTY_VALUES
  DISCOVERY_TIMEOUT 30
  PROPERTIES LABELS gui TIMEOUT 120 ENVIRONMENT V5_TEST_STACKS_AFTER_S=105)
