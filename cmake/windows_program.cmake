# The launcher as a Windows program: no console (WIN32_EXECUTABLE; Qt5's qtmain supplies
# WinMain, policy CMP0020), an icon made from the shipped PNG at build time, and version
# information. The icon tool and the generated files exist on every system, so that the Linux
# tests can check them (test_windows_icon).
add_executable(v5_make_ico ${CMAKE_SOURCE_DIR}/tools/make_ico/make_ico.cpp)
target_link_libraries(v5_make_ico PRIVATE Qt5::Gui)
set_target_properties(v5_make_ico PROPERTIES AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

set(V5_ICO_FILE ${CMAKE_BINARY_DIR}/generated/vorlan5.ico CACHE INTERNAL "The launcher's icon, made at build time")
# The sizes Windows asks for at 100 % to 250 % scale, up to the shipped image's 64 pixels.
set(V5_ICO_SIZES 16 20 24 32 40 48 64)
set(_icon_png ${CMAKE_SOURCE_DIR}/resources/vorlan5_icon.png)
set(_run_tool $<TARGET_FILE:v5_make_ico>)
if(WIN32)
  # There the tool finds Qt's DLLs through PATH.
  set(_run_tool ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:Qt5::Core>$<SEMICOLON>$ENV{PATH}" ${_run_tool})
endif()
add_custom_command(OUTPUT ${V5_ICO_FILE}
  COMMAND ${_run_tool} ${_icon_png} ${V5_ICO_FILE} ${V5_ICO_SIZES}
  DEPENDS v5_make_ico ${_icon_png}
  COMMENT "Making the launcher's icon"
  VERBATIM)
add_custom_target(v5_windows_icon DEPENDS ${V5_ICO_FILE})
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/vorlan5-launcher.rc.in
  ${CMAKE_BINARY_DIR}/generated/vorlan5-launcher.rc @ONLY)

if(WIN32)
  set_target_properties(vorlan5-launcher PROPERTIES WIN32_EXECUTABLE ON)
  target_sources(vorlan5-launcher PRIVATE ${CMAKE_BINARY_DIR}/generated/vorlan5-launcher.rc ${V5_ICO_FILE})
  add_dependencies(vorlan5-launcher v5_windows_icon)
endif()

# v5_tls_check prints the start-up TLS line (src/app/tls_check.cpp) and fails without TLS; the
# Windows workflow runs it from the installed folder.
add_executable(v5_tls_check ${CMAKE_SOURCE_DIR}/tools/tls_check/main.cpp ${CMAKE_SOURCE_DIR}/src/app/tls_check.cpp)
target_include_directories(v5_tls_check PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(v5_tls_check PRIVATE Qt5::Network)
set_target_properties(v5_tls_check PROPERTIES AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
