# The HTTP client's redirect rules against in-process HTTP and HTTPS servers (cpp-httplib
# with its SSL definitions; the CA comes from the sign-in tests' helper); no display needed.
v5_add_test(test_net LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/silent_login/tls_site.h
    ${CMAKE_CURRENT_LIST_DIR}/silent_login/tls_site.cpp
    ${CMAKE_CURRENT_LIST_DIR}/net/test_http_client.cpp
  LIBS v5net v5httplib OpenSSL::SSL)
target_include_directories(test_net PRIVATE ${CMAKE_CURRENT_LIST_DIR}/silent_login)
