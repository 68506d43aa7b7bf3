# cpp-httplib with its TLS support, for the development site and the tests' servers; found once
# here and used through the target v5httplib. First as a CMake package (vcpkg's port
# "cpp-httplib[openssl]" or upstream's own install: httplib::httplib), then through the
# pkg-config file that Debian's libcpp-httplib-dev ships (cpp-httplib.pc, whose flags carry
# CPPHTTPLIB_OPENSSL_SUPPORT).
if(TARGET v5httplib)
  return()
endif()
find_package(httplib CONFIG QUIET)
add_library(v5httplib INTERFACE)
if(httplib_FOUND)
  # Set by the package's config file from the options it was built with.
  if(DEFINED HTTPLIB_IS_USING_OPENSSL AND NOT HTTPLIB_IS_USING_OPENSSL)
    message(FATAL_ERROR "cpp-httplib was installed without OpenSSL: install cpp-httplib[openssl]")
  endif()
  message(STATUS "cpp-httplib ${httplib_VERSION}: CMake package")
  target_link_libraries(v5httplib INTERFACE httplib::httplib)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(V5_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  message(STATUS "cpp-httplib ${V5_HTTPLIB_VERSION}: pkg-config")
  target_link_libraries(v5httplib INTERFACE PkgConfig::V5_HTTPLIB)
endif()
