# The crash report window's copy outlives the process: a real start sequence that fails,
# on a display of the test's own with Debian's clipboard manager (xfsettingsd), read
# afterwards with xclip.
add_executable(v5_crash_clipboard_child ${CMAKE_CURRENT_LIST_DIR}/startup_clipboard/crash_child.cpp)
set_target_properties(v5_crash_clipboard_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(v5_crash_clipboard_child PRIVATE v5gui Qt5::Test)
v5_add_test(test_startup_clipboard LABEL gui TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_clipboard/test_startup_clipboard.cpp
  LIBS v5x11probe)
add_dependencies(test_startup_clipboard v5_crash_clipboard_child)
target_compile_definitions(test_startup_clipboard PRIVATE
  V5_CRASH_CHILD="$<TARGET_FILE:v5_crash_clipboard_child>")
