# The real launcher signing in to the development site at the built-in site URL.
v5_add_test(test_signin LABEL e2e TIMEOUT 180 FIXED_PORTS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/signin/test_signin.cpp
  LIBS v5core v5devsite)
add_dependencies(test_signin vorlan5-launcher)
