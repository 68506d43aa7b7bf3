# The development ffmpeg archive: the system's ffmpeg and ffprobe under "ffmpeg-dev/bin/",
# zipped reproducibly (fixed order, fixed times, no extra attributes, no directory entries),
# so that its SHA-256 is known here and becomes the development default of V5_FFMPEG_SHA256.
# The development site serves it at the path of the development V5_FFMPEG_URL.
set(V5_FFMPEG_DEV_ARCHIVE "${CMAKE_BINARY_DIR}/ffmpeg-dev.zip")

find_program(V5_ZIP_PROGRAM zip)
find_program(V5_TOUCH_PROGRAM touch)
set(_v5_ffmpeg_programs /usr/bin/ffmpeg /usr/bin/ffprobe)
set(_v5_ffmpeg_missing "")
foreach(_p ${_v5_ffmpeg_programs} ${V5_ZIP_PROGRAM} ${V5_TOUCH_PROGRAM})
  if(NOT EXISTS "${_p}")
    list(APPEND _v5_ffmpeg_missing "${_p}")
  endif()
endforeach()

if(_v5_ffmpeg_missing OR NOT V5_ZIP_PROGRAM OR NOT V5_TOUCH_PROGRAM)
  message(WARNING "No development ffmpeg archive (missing: ${_v5_ffmpeg_missing} zip/touch); "
                  "ffmpeg downloads fail their checksum unless V5_FFMPEG_SHA256 is set")
  return()
endif()

set(_stage "${CMAKE_BINARY_DIR}/ffmpeg-dev-stage")
file(REMOVE_RECURSE "${_stage}")
file(MAKE_DIRECTORY "${_stage}/ffmpeg-dev/bin")
file(COPY ${_v5_ffmpeg_programs} DESTINATION "${_stage}/ffmpeg-dev/bin"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(REMOVE "${V5_FFMPEG_DEV_ARCHIVE}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${V5_TOUCH_PROGRAM} -d "2000-01-01 00:00:00"
          ffmpeg-dev/bin/ffmpeg ffmpeg-dev/bin/ffprobe
  WORKING_DIRECTORY "${_stage}"
  RESULT_VARIABLE _touch_rc)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${V5_ZIP_PROGRAM} -q -X -D -9 "${V5_FFMPEG_DEV_ARCHIVE}"
          ffmpeg-dev/bin/ffmpeg ffmpeg-dev/bin/ffprobe
  WORKING_DIRECTORY "${_stage}"
  RESULT_VARIABLE _zip_rc)
file(REMOVE_RECURSE "${_stage}")
if(NOT _touch_rc EQUAL 0 OR NOT _zip_rc EQUAL 0 OR NOT EXISTS "${V5_FFMPEG_DEV_ARCHIVE}")
  message(WARNING "Could not make the development ffmpeg archive (touch: ${_touch_rc}, zip: ${_zip_rc})")
  return()
endif()

file(SHA256 "${V5_FFMPEG_DEV_ARCHIVE}" V5_FFMPEG_DEV_SHA256)
if("${V5_FFMPEG_SHA256}" STREQUAL "")
  set(V5_FFMPEG_SHA256_EFFECTIVE "${V5_FFMPEG_DEV_SHA256}")
endif()
message(STATUS "Development ffmpeg archive: ${V5_FFMPEG_DEV_ARCHIVE} (SHA-256 ${V5_FFMPEG_DEV_SHA256})")
# Reconfigure when the system's programs change, so that hash and archive stay in step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_v5_ffmpeg_programs})
