add_library(v5mediafixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/media/media_fixtures.cpp)
target_include_directories(v5mediafixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR}/media)
target_link_libraries(v5mediafixtures PUBLIC Qt5::Core GTest::gtest)

v5_add_test(test_ffmpeg_tool LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/test_ffmpeg_tool.cpp
  LIBS v5core v5mediafixtures)

# The archive comes from an in-process cpp-httplib server.
v5_add_test(test_ffmpeg_manager LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/test_ffmpeg_manager.cpp
  LIBS v5core v5mediafixtures v5httplib)

v5_add_test(test_converter LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/test_converter.cpp
  LIBS v5core v5mediafixtures)

v5_add_test(test_api_media LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/test_api_media.cpp
  LIBS v5core v5mediafixtures)

# The development archive at the built-in URL: the development site's port is shared.
if(DEFINED V5_FFMPEG_DEV_ARCHIVE AND TARGET v5devsite)
  v5_add_test(test_ffmpeg_dev_archive LABEL unit FIXED_PORTS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/test_ffmpeg_dev_archive.cpp
    LIBS v5core v5devsite v5mediafixtures)
  target_compile_definitions(test_ffmpeg_dev_archive PRIVATE V5_FFMPEG_DEV_ARCHIVE="${V5_FFMPEG_DEV_ARCHIVE}")
endif()

v5_add_test(test_output_names LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/test_output_names.cpp
  LIBS v5core)
