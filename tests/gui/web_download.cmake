# Downloads that the web view itself starts on a development site page: saved under a free
# name, listed by the page's downloads panel; one cut off by the server leaves no file.
v5_add_test(test_web_download LABEL gui FIXED_PORTS TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_download/test_web_download.cpp
  LIBS v5sitewindow Qt5::Test)
target_include_directories(test_web_download PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktop_window)
