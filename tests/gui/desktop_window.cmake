# The main window as a desktop browser window against the development site at the built-in
# URL: new-window links, browser keys, the context menu and find bar, and the way back from
# a crashed renderer or an unreachable site.
# Its cases make their window the active one (OWN_DISPLAY).
v5_add_test(test_desktop_window LABEL gui FIXED_PORTS OWN_DISPLAY TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_window/test_new_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/desktop_window/test_browser_keys.cpp
          ${CMAKE_CURRENT_LIST_DIR}/desktop_window/test_page_menu.cpp
          ${CMAKE_CURRENT_LIST_DIR}/desktop_window/test_recovery.cpp
  LIBS v5sitewindow Qt5::Test)
target_include_directories(test_desktop_window PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktop_window)
