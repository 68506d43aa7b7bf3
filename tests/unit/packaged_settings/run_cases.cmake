# Runs cmake/packaged_checks.cmake (V5_CHECKS) with a release's settings, then with one of
# them changed per case: each case must pass, or fail with its message.
set(_good
  "V5_SITE_URL=https://vorlan5.example"
  "V5_UPDATE_HOST=203.0.113.10"
  "V5_UPDATE_PORT=55559"
  "V5_FFMPEG_URL=https://downloads.example/ffmpeg/ffmpeg-n6.1.1-20240115-win64-gpl-6.1.zip"
  "V5_FFMPEG_SHA256=0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF"
  "V5_UPDATE_PUBLISHER=Vorlan5 Ltd"
  "V5_CREDENTIAL_SALT=release-salt-0123456789ab")

# case: <name=value> <expected message, or OK>
set(_cases
  "V5_SITE_URL=https://vorlan5.example|OK"
  "V5_SITE_URL=http://127.0.0.1:8470|own V5_SITE_URL"
  "V5_SITE_URL=http://localhost:8470|own V5_SITE_URL"
  "V5_SITE_URL=|own V5_SITE_URL"
  "V5_UPDATE_HOST=127.0.0.1|own V5_UPDATE_HOST"
  "V5_UPDATE_HOST=127.1.2.3|own V5_UPDATE_HOST"
  "V5_UPDATE_HOST=localhost|own V5_UPDATE_HOST"
  "V5_UPDATE_PORT=|own V5_UPDATE_PORT"
  "V5_UPDATE_PORT=70000|not a TCP port"
  "V5_UPDATE_PORT=55x|not a TCP port"
  "V5_FFMPEG_URL=http://127.0.0.1:8470/dev/ffmpeg-dev.zip|own V5_FFMPEG_URL"
  "V5_FFMPEG_URL=https://localhost/ffmpeg.zip|own V5_FFMPEG_URL"
  "V5_FFMPEG_URL=https://[::1]/ffmpeg.zip|own V5_FFMPEG_URL"
  "V5_FFMPEG_URL=|own V5_FFMPEG_URL"
  "V5_FFMPEG_URL=https://downloads.example/ffmpeg-master-latest-win64-gpl.zip|names a \"latest\" archive"
  "V5_FFMPEG_URL=https://downloads.example/releases/LATEST/download/ffmpeg.zip|names a \"latest\" archive"
  "V5_FFMPEG_SHA256=|own V5_FFMPEG_SHA256"
  "V5_FFMPEG_SHA256=0123|not a SHA-256"
  "V5_FFMPEG_SHA256=z123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef|not a SHA-256"
  "V5_UPDATE_PUBLISHER=Vorlan5 Development|own V5_UPDATE_PUBLISHER"
  "V5_UPDATE_PUBLISHER=|own V5_UPDATE_PUBLISHER"
  "V5_CREDENTIAL_SALT=vorlan5-dev-salt-2026-abc|own V5_CREDENTIAL_SALT")

set(_failures 0)
foreach(_case IN LISTS _cases)
  string(FIND "${_case}" "|" _bar REVERSE)
  string(SUBSTRING "${_case}" 0 ${_bar} _setting)
  math(EXPR _after "${_bar} + 1")
  string(SUBSTRING "${_case}" ${_after} -1 _expected)
  string(FIND "${_setting}" "=" _eq)
  string(SUBSTRING "${_setting}" 0 ${_eq} _name)
  set(_args)
  foreach(_g IN LISTS _good)
    if(NOT _g MATCHES "^${_name}=")
      list(APPEND _args "-D${_g}")
    endif()
  endforeach()
  list(APPEND _args "-D${_setting}")
  execute_process(COMMAND ${CMAKE_COMMAND} ${_args} -P ${V5_CHECKS}
    RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
  string(REPLACE "\n" " " _err "${_err}")
  string(REGEX REPLACE " +" " " _err "${_err}")
  if(_expected STREQUAL "OK")
    if(NOT _rc EQUAL 0)
      message(SEND_ERROR "${_setting}: refused, expected to pass: ${_err}")
      math(EXPR _failures "${_failures} + 1")
    endif()
  else()
    string(FIND "${_err}" "${_expected}" _at)
    if(_rc EQUAL 0 OR _at EQUAL -1)
      message(SEND_ERROR "${_setting}: expected a refusal with \"${_expected}\", got rc ${_rc}: ${_err}")
      math(EXPR _failures "${_failures} + 1")
    endif()
  endif()
endforeach()
if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} case(s) failed")
endif()
