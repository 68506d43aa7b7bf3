v5_add_test(test_credentials LABEL unit TIMEOUT 300
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/credentials/test_fernet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/credentials/test_credentials.cpp
    ${CMAKE_CURRENT_LIST_DIR}/credentials/test_identity.cpp
  LIBS v5core)
