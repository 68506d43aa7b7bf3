# The Windows program's icon and version resource, made and checked on Linux: the icon the
# build makes from the shipped PNG, the icon tool's refusals, and the resource script compiled
# with mingw-w64's windres.
find_program(V5_WINDRES NAMES x86_64-w64-mingw32-windres windres)
v5_add_test(test_windows_icon LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_icon/test_windows_icon.cpp
  LIBS Qt5::Gui)
add_dependencies(test_windows_icon v5_windows_icon v5_make_ico)
target_compile_definitions(test_windows_icon PRIVATE
  V5_MAKE_ICO="$<TARGET_FILE:v5_make_ico>"
  V5_ICO_FILE="${V5_ICO_FILE}"
  V5_ICON_PNG="${CMAKE_SOURCE_DIR}/resources/vorlan5_icon.png"
  V5_RC_FILE="${CMAKE_BINARY_DIR}/generated/vorlan5-launcher.rc"
  V5_WINDRES="$<$<BOOL:${V5_WINDRES}>:${V5_WINDRES}>"
  V5_PROJECT_VERSION="${PROJECT_VERSION}")
