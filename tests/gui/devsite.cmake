v5_add_test(test_devsite_pages LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devsite/test_devsite_pages.cpp
  LIBS v5devsite Qt5::WebEngineWidgets)
