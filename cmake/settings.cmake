# Settings built into the program. Nothing is read at run time; the development
# defaults point at the development servers on loopback.
set(V5_SITE_URL "http://127.0.0.1:8470" CACHE STRING "Base URL of the Vorlan5 site, no trailing slash")
set(V5_UPDATE_HOST "127.0.0.1" CACHE STRING "IPv4 address of the update server")
set(V5_UPDATE_PORT "55559" CACHE STRING "TCP port of the update server")
set(V5_UPDATE_SOURCE "Downloadables/Vorlan5 Launcher" CACHE STRING "Release the update check asks for")
set(V5_FFMPEG_URL "http://127.0.0.1:8470/dev/ffmpeg-dev.zip" CACHE STRING "URL of the ffmpeg build archive")
set(V5_FFMPEG_SHA256 "" CACHE STRING "SHA-256 of the ffmpeg archive (empty: the development archive's hash)")
set(V5_UPDATE_PUBLISHER "Vorlan5 Development" CACHE STRING "Signer name that updated executables must carry")
set(V5_UPDATE_TRUST_ANCHOR "${CMAKE_BINARY_DIR}/devupdate-ca/ca.pem" CACHE STRING "PEM file of an extra CA for update signatures (Linux); the default is the development CA made at configure time")
set(V5_CREDENTIAL_SALT "vorlan5-dev-salt-2026-abc" CACHE STRING "Salt of the credential key, 25 ASCII characters")
option(V5_PACKAGED "Packaged build: updates run (unless package-managed), resources from the installation" OFF)
# A package manager owns the installation and brings its updates: the program lies in
# lib/vorlan5-launcher and its resources in share/vorlan5-launcher under the prefix (the
# program finds them relative to its own folder), and it never updates itself. Otherwise the
# installation is one folder, the program with its resources beside it, which it updates.
option(V5_PACKAGE_MANAGED "Installed and updated by a package manager: FHS layout, no self-update" OFF)
set(V5_INSTALL_PROGRAM_DIR .)
set(V5_INSTALL_RESOURCE_DIR .)
set(V5_INSTALLED_RESOURCE_DIR "")
set(V5_PACKAGE_MANAGED_BOOL false)
if(V5_PACKAGE_MANAGED)
  if(WIN32)
    message(FATAL_ERROR "V5_PACKAGE_MANAGED is for Linux packages; the Windows installation updates itself")
  endif()
  set(V5_INSTALL_PROGRAM_DIR lib/vorlan5-launcher)
  set(V5_INSTALL_RESOURCE_DIR share/vorlan5-launcher)
  file(RELATIVE_PATH V5_INSTALLED_RESOURCE_DIR /prefix/${V5_INSTALL_PROGRAM_DIR} /prefix/${V5_INSTALL_RESOURCE_DIR})
  set(V5_PACKAGE_MANAGED_BOOL true)
endif()
# The development CA's key lies in the build folder: a release must not trust it.
if(V5_PACKAGED AND NOT V5_PACKAGED_FOR_TESTS AND V5_UPDATE_TRUST_ANCHOR MATCHES "/devupdate-ca/ca\\.pem$")
  message(FATAL_ERROR "A packaged build needs its own V5_UPDATE_TRUST_ANCHOR (empty: the system store only)")
endif()

string(LENGTH "${V5_CREDENTIAL_SALT}" _salt_len)
if(NOT _salt_len EQUAL 25)
  message(FATAL_ERROR "V5_CREDENTIAL_SALT must be 25 characters, got ${_salt_len}")
endif()

option(V5_PACKAGED_FOR_TESTS "Allow a packaged build that points at loopback (tests only)" OFF)
if(V5_PACKAGED AND NOT V5_PACKAGED_FOR_TESTS)
  # A packaged build must say where it points; the loopback defaults are for development only.
  include(${CMAKE_CURRENT_LIST_DIR}/packaged_checks.cmake)
endif()

set(V5_PACKAGED_BOOL false)
if(V5_PACKAGED)
  set(V5_PACKAGED_BOOL true)
endif()

# The development archive is made from the system's ffmpeg at configure time, so its
# hash is known here; a release build names its archive's hash itself.
include(${CMAKE_CURRENT_LIST_DIR}/ffmpeg_dev_archive.cmake OPTIONAL)
if(NOT DEFINED V5_FFMPEG_SHA256_EFFECTIVE)
  set(V5_FFMPEG_SHA256_EFFECTIVE "${V5_FFMPEG_SHA256}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${CMAKE_BINARY_DIR}/generated/settings.h @ONLY)
