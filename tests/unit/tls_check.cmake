# The start-up TLS line, through v5_tls_check: here Qt loads the system's OpenSSL 3.
add_test(NAME TlsCheck.ReportsTheOpenSslThatQtLoads COMMAND v5_tls_check)
set_tests_properties(TlsCheck.ReportsTheOpenSslThatQtLoads PROPERTIES LABELS unit TIMEOUT 30
  PASS_REGULAR_EXPRESSION "^\\[TLS\\] available: OpenSSL 3\\.[^(]+\\(Qt built for OpenSSL [0-9]")
