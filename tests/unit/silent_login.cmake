# Silent sign-in against in-process HTTPS servers (cpp-httplib with its SSL definitions);
# no display needed.
v5_add_test(test_silent_login LABEL unit TIMEOUT 180
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/silent_login/tls_site.h
    ${CMAKE_CURRENT_LIST_DIR}/silent_login/tls_site.cpp
    ${CMAKE_CURRENT_LIST_DIR}/silent_login/trace_capture.h
    ${CMAKE_CURRENT_LIST_DIR}/silent_login/test_silent_login.cpp
    ${CMAKE_CURRENT_LIST_DIR}/silent_login/test_silent_login_limits.cpp
  LIBS v5gui v5devsite v5httplib OpenSSL::SSL)
