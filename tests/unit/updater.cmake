# Update protocol and update run against a scripted TCP server on loopback.
add_library(v5testupdate STATIC ${CMAKE_CURRENT_LIST_DIR}/updater/scripted_server.cpp)
target_link_libraries(v5testupdate PUBLIC v5testenv v5core)
target_include_directories(v5testupdate PUBLIC ${CMAKE_CURRENT_LIST_DIR}/updater)

v5_add_test(test_updater LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater/test_updater_protocol.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater/test_updater_run.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater/run_cases_exchange.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater/run_cases_broken.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater/run_cases_signatures.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater/run_cases_paths.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater/run_cases_disk.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater/test_digest_cache.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater/test_md5_lanes.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater/test_atomic_writes.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater/test_signature_size.cpp
  LIBS v5core v5devupdate v5testupdate)

# The MD5 of many messages as compilers without GCC's vector types (MSVC) build it: the same
# cases against md5_lanes.cpp compiled with V5_MD5_PORTABLE, whose object takes the place of
# the one in v5core.
v5_add_test(test_md5_portable LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater/test_md5_lanes.cpp ${PROJECT_SOURCE_DIR}/src/update/md5_lanes.cpp
  LIBS v5core)
target_compile_definitions(test_md5_portable PRIVATE V5_MD5_PORTABLE)

# Hostile signatures on received executables and libraries, through whole update runs
# against the development update server; certificates made with the openssl program.
v5_add_test(test_hostile_signatures LABEL unit TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater/test_hostile_signatures.cpp
  LIBS v5core v5devupdate)

# The reporter that carries an update run's reports to the GUI thread as signals.
v5_add_test(test_run_reporter LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater/test_run_reporter.cpp
  LIBS v5core)
