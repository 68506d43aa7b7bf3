# Installation and packages.
#
# Self-updating (the default): the install prefix is the program's folder, the program with
# its resources beside it (src/CMakeLists.txt), which the update run treats as its
# installation. On Windows, windeployqt adds Qt, its plugins and QtWebEngine's process and
# resources.
#
# Package-managed (V5_PACKAGE_MANAGED, the Debian package's configuration): the file
# system's standard layout under the prefix (/usr in the package): the program in
# lib/vorlan5-launcher, the command bin/vorlan5-launcher (a relative symbolic link: the
# program finds its folder through /proc/self/exe, which resolves it), the resources in
# share/vorlan5-launcher, and the desktop entry, the icon theme's sizes and its scalable
# icon, the AppStream metadata, the man page, the copyright file and the changelog in their
# places under share.

set(V5_PACKAGE_NAME vorlan5-launcher)
# `cpack` and `make install` take the program as built and build nothing first: the package
# holds the launcher only, and building every test program (and the packaged test
# configuration) on the way would cost minutes. Build before packaging.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(V5_PACKAGE_MAINTAINER "Vorlan5 Launcher developers <launcher@vorlan5.example>"
  CACHE STRING "Maintainer named in the packages")

if(UNIX AND NOT APPLE AND V5_PACKAGE_MANAGED)
  set(_v5_gen ${CMAKE_BINARY_DIR}/package-files)
  set(_v5_res ${CMAKE_SOURCE_DIR}/resources)
  # The changelog's newest entry is the package's version.
  file(STRINGS ${_v5_res}/changelog _v5_changelog_top LIMIT_COUNT 1)
  if(NOT _v5_changelog_top MATCHES "^${V5_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "resources/changelog begins with \"${_v5_changelog_top}\", not version ${PROJECT_VERSION}")
  endif()

  # The icon theme's sizes, made from the one source image by a small Qt program.
  set(_v5_icon_sizes 16 22 24 32 48 64 128 256)
  add_executable(v5-make-icons ${_v5_res}/make_icons.cpp)
  target_link_libraries(v5-make-icons PRIVATE Qt5::Gui)
  set(_v5_icons)
  foreach(_size IN LISTS _v5_icon_sizes)
    list(APPEND _v5_icons ${_v5_gen}/icons/${_size}x${_size}/apps/${V5_PACKAGE_NAME}.png)
  endforeach()
  add_custom_command(OUTPUT ${_v5_icons}
    COMMAND v5-make-icons ${_v5_res}/vorlan5_icon.png ${_v5_gen}/icons ${V5_PACKAGE_NAME} ${_v5_icon_sizes}
    DEPENDS v5-make-icons ${_v5_res}/vorlan5_icon.png
    COMMENT "Making the icon theme's sizes from vorlan5_icon.png")

  # Debian keeps man pages and changelogs compressed, without a time stamp (gzip -n).
  configure_file(${_v5_res}/vorlan5-launcher.1 ${_v5_gen}/${V5_PACKAGE_NAME}.1 @ONLY)
  add_custom_command(OUTPUT ${_v5_gen}/${V5_PACKAGE_NAME}.1.gz ${_v5_gen}/changelog.gz
    COMMAND gzip -9nc ${_v5_gen}/${V5_PACKAGE_NAME}.1 > ${_v5_gen}/${V5_PACKAGE_NAME}.1.gz
    COMMAND gzip -9nc ${_v5_res}/changelog > ${_v5_gen}/changelog.gz
    DEPENDS ${_v5_gen}/${V5_PACKAGE_NAME}.1 ${_v5_res}/changelog
    COMMENT "Compressing the man page and the changelog")
  add_custom_target(v5-package-files ALL DEPENDS ${_v5_icons} ${_v5_gen}/${V5_PACKAGE_NAME}.1.gz ${_v5_gen}/changelog.gz)

  foreach(_size IN LISTS _v5_icon_sizes)
    install(FILES ${_v5_gen}/icons/${_size}x${_size}/apps/${V5_PACKAGE_NAME}.png
      DESTINATION share/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
  # Drawn to scale, for docks and large screens.
  install(FILES ${_v5_res}/vorlan5_icon.svg DESTINATION share/icons/hicolor/scalable/apps
    RENAME ${V5_PACKAGE_NAME}.svg)
  install(FILES ${_v5_res}/vorlan5-launcher.desktop DESTINATION share/applications)
  install(FILES ${_v5_res}/example.vorlan5.launcher.metainfo.xml DESTINATION share/metainfo)
  install(FILES ${_v5_gen}/${V5_PACKAGE_NAME}.1.gz DESTINATION share/man/man1)
  install(FILES ${_v5_res}/copyright ${_v5_gen}/changelog.gz DESTINATION share/doc/${V5_PACKAGE_NAME})
  # What dh_strip drops besides the symbols: the compilers' version notes.
  if(CMAKE_OBJCOPY)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${V5_INSTALL_PROGRAM_DIR}/${V5_PACKAGE_NAME}\" COMMAND_ERROR_IS_FATAL ANY)")
  endif()
  file(MAKE_DIRECTORY ${_v5_gen}/bin)
  file(RELATIVE_PATH _v5_link_target /prefix/bin /prefix/${V5_INSTALL_PROGRAM_DIR}/${V5_PACKAGE_NAME})
  file(CREATE_LINK ${_v5_link_target} ${_v5_gen}/bin/${V5_PACKAGE_NAME} SYMBOLIC)
  install(FILES ${_v5_gen}/bin/${V5_PACKAGE_NAME} DESTINATION bin)
endif()

# CPack: `cpack -G DEB` on Linux, `cpack -G NSIS` on Windows, from a configured build folder.
set(CPACK_PACKAGE_NAME ${V5_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Vorlan5")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop launcher for the Vorlan5 site, with media converters")
set(CPACK_PACKAGE_DESCRIPTION "Shows the Vorlan5 site in a window of its own, keeps the user signed in, \
hides in the tray, and converts video, audio and images with ffmpeg fetched on first use.")
set(CPACK_PACKAGE_CONTACT "${V5_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vorlan5 Launcher")
set(CPACK_PACKAGE_EXECUTABLES "vorlan5-launcher" "Vorlan5 Launcher")
set(CPACK_STRIP_FILES ON)

if(UNIX AND NOT APPLE AND V5_PACKAGE_MANAGED)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME ${V5_PACKAGE_NAME})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${V5_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Below the summary (CPACK_PACKAGE_DESCRIPTION_SUMMARY), in lines of at most 80 characters
  # as Debian's tools read them.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Shows the Vorlan5 site in a window of its own, keeps the user signed in, hides
in the tray, and converts video, audio and images with ffmpeg fetched on first
use. The package manager brings its updates: the packaged launcher never
updates itself.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Read at run time, so dpkg-shlibdeps cannot see it: QtWebEngine's resources and locales.
  # (The X11 platform plugin comes with libqt5gui5, which shlibdeps finds; ffmpeg is fetched
  # by the program itself.)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5webengine-data")
  # Opening the downloads folder in the file manager.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
elseif(UNIX AND NOT APPLE)
  # A Debian package of a self-updating build would rewrite files that dpkg owns.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-refuse-deb.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} [[
if(CPACK_GENERATOR STREQUAL "DEB")
  message(FATAL_ERROR "A Debian package is made from a package-managed build: configure with "
    "--preset linux-deb (or -DV5_PACKAGE_MANAGED=ON)")
endif()
]])
endif()

if(WIN32)
  # Deployment beside the program and the per-user NSIS installer.
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_windows.cmake)
endif()

include(CPack)
