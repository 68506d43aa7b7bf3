# Page tests share one harness: an in-process page server and the main window on it.
add_library(v5pageharness STATIC
  ${CMAKE_CURRENT_LIST_DIR}/page_script/page_harness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_script/page_harness.h)
target_include_directories(v5pageharness PUBLIC ${CMAKE_CURRENT_LIST_DIR}/page_script)
target_link_libraries(v5pageharness PUBLIC v5gui v5testenv v5devsite)

# Its cases make their window the active one (OWN_DISPLAY).
v5_add_test(test_page_script LABEL gui OWN_DISPLAY TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_script/test_chrome.cpp
          ${CMAKE_CURRENT_LIST_DIR}/page_script/test_downloads_panel.cpp
          ${CMAKE_CURRENT_LIST_DIR}/page_script/test_capture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/page_script/test_colours.cpp
  LIBS v5pageharness Qt5::Test)

# Against the development site at the built-in URL, through build_window.
v5_add_test(test_page_script_site LABEL gui FIXED_PORTS TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_script/test_on_site.cpp
  LIBS v5sitewindow)
