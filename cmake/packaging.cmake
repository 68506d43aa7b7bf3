# Installation and packages.
#
# The program reads vorlan5_icon.png from the folder of its own executable, and the update
# run treats that folder as its installation, so the install prefix is the program folder:
# src/CMakeLists.txt installs the program and its resources at the prefix's top. A Debian
# package puts that folder at /opt/vorlan5-launcher (a folder of its own, so the update run
# never walks a shared /usr/bin) and adds, outside it, the command /usr/bin/vorlan5-launcher
# (a symbolic link: the program finds its folder through /proc/self/exe, which resolves the
# link), a desktop entry and the icon in the hicolor theme. Those three belong to the
# component "desktop", which a plain `cmake --install` leaves out: their paths are absolute.
# On Windows, windeployqt adds Qt, its plugins and QtWebEngine's process and resources.

set(V5_PACKAGE_NAME vorlan5-launcher)
# `cpack` and `make install` take the program as built and build nothing first: the package
# holds the launcher only, and building every test program (and the packaged test
# configuration) on the way would cost minutes. Build before packaging.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(V5_LINUX_PACKAGE_PREFIX /opt/${V5_PACKAGE_NAME})
set(V5_PACKAGE_MAINTAINER "Vorlan5 Launcher developers <launcher@vorlan5.example>"
  CACHE STRING "Maintainer named in the packages")

if(UNIX AND NOT APPLE)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/vorlan5-launcher.desktop
    DESTINATION /usr/share/applications COMPONENT desktop EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/vorlan5_icon.png
    DESTINATION /usr/share/icons/hicolor/64x64/apps RENAME ${V5_PACKAGE_NAME}.png
    COMPONENT desktop EXCLUDE_FROM_ALL)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
  file(CREATE_LINK ${V5_LINUX_PACKAGE_PREFIX}/${V5_PACKAGE_NAME}
    ${CMAKE_BINARY_DIR}/install-links/${V5_PACKAGE_NAME} SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/install-links/${V5_PACKAGE_NAME}
    DESTINATION /usr/bin COMPONENT desktop EXCLUDE_FROM_ALL)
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

if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  # The desktop component's paths are absolute: they need the DESTDIR form of installation.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX ${V5_LINUX_PACKAGE_PREFIX})
  set(CPACK_PACKAGING_INSTALL_PREFIX ${V5_LINUX_PACKAGE_PREFIX})
  # One package holding the program (CMake's "Unspecified" component) and the desktop files.
  set(CPACK_COMPONENTS_ALL Unspecified desktop)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_DEBIAN_PACKAGE_NAME ${V5_PACKAGE_NAME})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${V5_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Read at run time, so dpkg-shlibdeps cannot see it: QtWebEngine's resources and locales.
  # (The X11 platform plugin comes with libqt5gui5, which shlibdeps finds; ffmpeg is fetched
  # by the program itself.)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5webengine-data")
  # Opening the downloads folder in the file manager.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
endif()

if(WIN32)
  # Deployment beside the program and the per-user NSIS installer.
  include(${CMAKE_CURRENT_LIST_DIR}/packaging_windows.cmake)
endif()

include(CPack)
