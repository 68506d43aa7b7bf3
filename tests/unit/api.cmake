v5_add_test(test_api LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/api/test_api_downloads.cpp
          ${CMAKE_CURRENT_LIST_DIR}/api/test_api_dispatch.cpp
          ${CMAKE_CURRENT_LIST_DIR}/api/test_api_every_operation.cpp
  LIBS v5core v5mediafixtures)
