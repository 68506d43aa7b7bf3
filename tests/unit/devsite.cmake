# Throw-away CA and server certificate for HTTPS tests (usable by other modules' tests too).
add_library(v5testcerts STATIC ${CMAKE_CURRENT_LIST_DIR}/devsite/test_certs.cpp)
target_include_directories(v5testcerts PUBLIC ${CMAKE_CURRENT_LIST_DIR}/devsite)
target_link_libraries(v5testcerts PUBLIC OpenSSL::Crypto)

v5_add_test(test_devsite LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/devsite/test_devsite_flow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devsite/test_devsite_serving.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devsite/test_devsite_qt_client.cpp
  LIBS v5devsite v5testcerts Qt5::Network)
# One test runs the program itself.
add_dependencies(test_devsite vorlan5-devsite)
