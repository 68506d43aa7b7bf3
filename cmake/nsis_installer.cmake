# The NSIS installer's CPack settings: per user, from the project's own template
# (cmake/nsis/NSIS.template.in). Included by cmake/packaging_windows.cmake and by the wine
# installer test (tests/windows), before include(CPack).
#
# Per user, because the launcher updates its own folder while it runs unelevated: an
# installation under Program Files could never be updated. So: RequestExecutionLevel user,
# $LOCALAPPDATA\Programs\Vorlan5 Launcher, the uninstall entry under HKCU, the user's start
# menu; a running launcher is closed before files are written or removed.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/nsis)
set(CPACK_MODULE_PATH ${CMAKE_MODULE_PATH})
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Vorlan5 Launcher")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Vorlan5 Launcher")
set(CPACK_NSIS_DISPLAY_NAME "Vorlan5 Launcher")
set(CPACK_NSIS_PACKAGE_NAME "Vorlan5 Launcher")
set(CPACK_NSIS_UNINSTALL_NAME "Uninstall")
set(CPACK_NSIS_INSTALLED_ICON_NAME "vorlan5-launcher.exe")
# The program of the shortcut and the finish page, and the mutex a running launcher holds
# (platform_win.cpp), by which the installer finds one to close.
set(CPACK_V5_NSIS_MUTEX "Vorlan5LauncherMutex")
if(V5_ICO_FILE)
  set(CPACK_NSIS_MUI_ICON "${V5_ICO_FILE}")
  set(CPACK_NSIS_MUI_UNIICON "${V5_ICO_FILE}")
endif()
# The uninstaller removes the folder whole only when it is one of the launcher's own.
string(LENGTH "\\${CPACK_PACKAGE_INSTALL_DIRECTORY}" CPACK_V5_NSIS_FOLDER_LENGTH)
# The installer's own code: x86-unicode runs on every Windows (and is the only kind that the
# NSIS of the Windows runners ships); Debian's nsis also has amd64-unicode, which the wine test
# needs, as Debian's wine64 runs no 32-bit programs without wine32.
if(NOT CPACK_V5_NSIS_TARGET)
  set(CPACK_V5_NSIS_TARGET x86-unicode)
endif()
