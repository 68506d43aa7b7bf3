# Windows packaging: what the program needs beside it, and the per-user NSIS installer.
# Included by packaging.cmake on Windows.

# The MSVC runtime beside the program, so a clean machine needs no redistributable.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
include(InstallRequiredSystemLibraries)

get_target_property(_v5_qmake Qt5::qmake IMPORTED_LOCATION)
get_filename_component(_v5_qt_bin "${_v5_qmake}" DIRECTORY)
find_program(V5_WINDEPLOYQT windeployqt HINTS "${_v5_qt_bin}" NO_DEFAULT_PATH REQUIRED)
# Where the DLLs of OpenSSL and libzip lie (vcpkg and the usual installers: bin/ beside
# include/ or lib/).
get_filename_component(_v5_ssl_root "${OPENSSL_INCLUDE_DIR}" DIRECTORY)
set(_v5_dll_dirs "${_v5_ssl_root}/bin" "${LIBZIP_PREFIX}/bin" "${_v5_qt_bin}")
# dumpbin reads the program's imports; it lies beside cl.exe, which need not be on PATH.
get_filename_component(_v5_cl_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
find_program(V5_DUMPBIN dumpbin HINTS "${_v5_cl_dir}" REQUIRED)

install(CODE "set(_v5_exe \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:vorlan5-launcher>\")
  set(_v5_windeployqt \"${V5_WINDEPLOYQT}\")
  set(_v5_windeployqt_mode \"$<IF:$<CONFIG:Debug>,--debug,--release>\")
  set(_v5_dll_dirs \"${_v5_dll_dirs}\")
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL dumpbin)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${V5_DUMPBIN}\")")
install(CODE [[
  # Qt's libraries and plugins, QtWebEngineProcess.exe, its resources and locales.
  execute_process(COMMAND "${_v5_windeployqt}" ${_v5_windeployqt_mode} --no-compiler-runtime
    --dir "${CMAKE_INSTALL_PREFIX}" "${_v5_exe}" RESULT_VARIABLE _v5_rc)
  if(NOT _v5_rc EQUAL 0)
    message(FATAL_ERROR "windeployqt failed (${_v5_rc})")
  endif()
  # The other libraries the program loads (OpenSSL, libzip and theirs), not the system's.
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${_v5_exe}"
    RESOLVED_DEPENDENCIES_VAR _v5_dlls UNRESOLVED_DEPENDENCIES_VAR _v5_unresolved
    DIRECTORIES ${_v5_dll_dirs}
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    POST_EXCLUDE_REGEXES "[/\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\]")
  file(INSTALL ${_v5_dlls} DESTINATION "${CMAKE_INSTALL_PREFIX}")
]])

# Qt 5.15.2's Windows binaries load OpenSSL 1.1 at run time for QSslSocket (every HTTPS request
# of the site, the sign-in and the ffmpeg download); the program itself links OpenSSL 3 for
# its own crypto, and windeployqt deploys no OpenSSL. V5_QT_OPENSSL_DIR names the folder with
# the DLLs that the Qt in use loads (install-qt-action's tools_openssl_x64:
# Tools/OpenSSL/Win_x64/bin); they go beside the program in the build folder (so that the
# tests and the start-up check see them) and in the installation.
set(V5_QT_OPENSSL_DIR "" CACHE PATH "Folder of the OpenSSL DLLs that Qt loads (libssl-1_1-x64.dll, libcrypto-1_1-x64.dll)")
if(V5_QT_OPENSSL_DIR)
  file(GLOB _v5_qt_ssl_dlls "${V5_QT_OPENSSL_DIR}/libssl-*.dll" "${V5_QT_OPENSSL_DIR}/libcrypto-*.dll")
  if(NOT _v5_qt_ssl_dlls)
    message(FATAL_ERROR "V5_QT_OPENSSL_DIR (${V5_QT_OPENSSL_DIR}) holds no libssl-*.dll or libcrypto-*.dll")
  endif()
  add_custom_command(TARGET vorlan5-launcher POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_v5_qt_ssl_dlls} $<TARGET_FILE_DIR:vorlan5-launcher>
    VERBATIM)
  install(FILES ${_v5_qt_ssl_dlls} DESTINATION .)
elseif(V5_PACKAGED)
  message(FATAL_ERROR "A packaged Windows build needs V5_QT_OPENSSL_DIR: without the OpenSSL that Qt loads, "
                      "every HTTPS request fails with \"TLS initialization failed\"")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/nsis_installer.cmake)
