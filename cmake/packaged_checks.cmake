# What a packaged (release) build must name itself: the loopback and development defaults of
# settings.cmake are for development only. Included by settings.cmake when V5_PACKAGED is on
# and V5_PACKAGED_FOR_TESTS is off; tests/unit/packaged_settings.cmake runs it in script mode.

# Loopback in any of its spellings, with or without a scheme.
set(_v5_loopback "^([A-Za-z][A-Za-z0-9+.-]*://)?(127\\.|localhost($|[:/])|\\[::1\\]|::1$|0\\.0\\.0\\.0)")

foreach(_var V5_SITE_URL V5_UPDATE_HOST V5_FFMPEG_URL V5_FFMPEG_SHA256 V5_UPDATE_PUBLISHER V5_UPDATE_PORT)
  if("${${_var}}" STREQUAL "" OR "${${_var}}" MATCHES "${_v5_loopback}" OR "${${_var}}" STREQUAL "Vorlan5 Development")
    message(FATAL_ERROR "A packaged build needs its own ${_var}")
  endif()
endforeach()

# The archive's SHA-256 is pinned in the program, so the URL must name one dated build: an
# archive named "latest" is replaced at upstream's next build and then fails its check for
# every user.
string(TOLOWER "${V5_FFMPEG_URL}" _v5_ffmpeg_url)
if(_v5_ffmpeg_url MATCHES "latest")
  message(FATAL_ERROR "V5_FFMPEG_URL names a \"latest\" archive (${V5_FFMPEG_URL}): with its SHA-256 pinned, "
                      "name a dated build")
endif()
if(NOT V5_FFMPEG_SHA256 MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "V5_FFMPEG_SHA256 is not a SHA-256 in hex: ${V5_FFMPEG_SHA256}")
endif()
string(LENGTH "${V5_FFMPEG_SHA256}" _v5_sha_len)
if(NOT _v5_sha_len EQUAL 64)
  message(FATAL_ERROR "V5_FFMPEG_SHA256 is not a SHA-256 in hex: ${V5_FFMPEG_SHA256}")
endif()

if(NOT V5_UPDATE_PORT MATCHES "^[0-9]+$" OR V5_UPDATE_PORT LESS 1 OR V5_UPDATE_PORT GREATER 65535)
  message(FATAL_ERROR "V5_UPDATE_PORT is not a TCP port: ${V5_UPDATE_PORT}")
endif()

# Every installation of the development build shares this salt.
if(V5_CREDENTIAL_SALT STREQUAL "vorlan5-dev-salt-2026-abc")
  message(FATAL_ERROR "A packaged build needs its own V5_CREDENTIAL_SALT")
endif()
