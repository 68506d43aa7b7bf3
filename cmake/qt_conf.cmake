# The program's own qt.conf, compiled into it as :/qt/etc/qt.conf. Qt reads that resource
# before it looks for a qt.conf file beside the program, and then never reads the file: a
# qt.conf planted in the install folder cannot send Qt (its plugins, QtWebEngine's process,
# resources and translations) to code from elsewhere. It names the paths this Qt was built
# with, so nothing changes for the program itself.
#
# Linux: the absolute paths of the Qt the program links (qmake -query). Windows: the folder
# layout that windeployqt makes beside the program (plugin folders, QtWebEngineProcess.exe
# and resources/ beside it, translations/ below it), relative to the program's folder.
# Gives V5_QT_CONF_QRC, the resource file to add to the program's sources.
set(_conf ${CMAKE_BINARY_DIR}/generated/qt_conf/qt.conf)
if(WIN32)
  set(_text "[Paths]\nPrefix = .\nBinaries = .\nLibraries = .\nLibraryExecutables = .\nPlugins = .\nData = .\nArchData = .\nTranslations = translations\n")
else()
  get_target_property(_qmake Qt5::qmake IMPORTED_LOCATION)
  set(_text "[Paths]\n")
  foreach(_pair
      "Prefix=QT_INSTALL_PREFIX" "ArchData=QT_INSTALL_ARCHDATA" "Data=QT_INSTALL_DATA"
      "Documentation=QT_INSTALL_DOCS" "Headers=QT_INSTALL_HEADERS" "Libraries=QT_INSTALL_LIBS"
      "LibraryExecutables=QT_INSTALL_LIBEXECS" "Binaries=QT_INSTALL_BINS" "Plugins=QT_INSTALL_PLUGINS"
      "Imports=QT_INSTALL_IMPORTS" "Qml2Imports=QT_INSTALL_QML" "Translations=QT_INSTALL_TRANSLATIONS"
      "Settings=QT_INSTALL_CONFIGURATION" "Examples=QT_INSTALL_EXAMPLES" "Tests=QT_INSTALL_TESTS")
    string(REPLACE "=" ";" _kv "${_pair}")
    list(GET _kv 0 _key)
    list(GET _kv 1 _var)
    execute_process(COMMAND ${_qmake} -query ${_var} OUTPUT_VARIABLE _value
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR NOT IS_ABSOLUTE "${_value}")
      message(FATAL_ERROR "qmake -query ${_var} gave no absolute path (${_value}): the program's qt.conf needs it")
    endif()
    string(APPEND _text "${_key} = ${_value}\n")
  endforeach()
endif()
file(CONFIGURE OUTPUT ${_conf} CONTENT "${_text}")
set(V5_QT_CONF_QRC ${CMAKE_BINARY_DIR}/generated/qt_conf/qt_conf.qrc)
file(CONFIGURE OUTPUT ${V5_QT_CONF_QRC} CONTENT
  "<RCC>\n  <qresource prefix=\"/qt/etc\">\n    <file>qt.conf</file>\n  </qresource>\n</RCC>\n")
