# What the update tests (update_*.cmake) share: the packaged launcher they install and the
# fixture that installs it, serves a release and starts launchers.
#
# The packaged launcher is a second configuration of the whole source tree (V5_PACKAGED
# changes code in v5core and v5gui, not only in the program), built once as an external
# project inside this build tree. Its settings point at loopback: the update port is fixed
# at build time, and the launchers it starts open the built-in site URL, so these tests are
# registered with FIXED_PORTS: each in a network namespace of its own, or one at a time
# where none can be made, which also keeps them from sharing the update port.
include(ExternalProject)
# Below the kernel's range for outgoing connections (32768 and up), where a connection that
# another test opens could hold the port just when the update server wants it.
set(V5_TEST_UPDATE_PORT 28571 CACHE STRING "Update port built into the packaged launcher the tests install")
set(V5_PACKAGED_TEST_BUILD ${CMAKE_BINARY_DIR}/packaged-launcher)
ExternalProject_Add(vorlan5-launcher-packaged
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${V5_PACKAGED_TEST_BUILD}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DV5_PACKAGED=ON -DV5_PACKAGED_FOR_TESTS=ON
    -DV5_BUILD_TESTS=OFF -DV5_BUILD_TOOLS=OFF
    -DV5_UPDATE_HOST=127.0.0.1 -DV5_UPDATE_PORT=${V5_TEST_UPDATE_PORT}
    -DV5_UPDATE_PUBLISHER=${V5_UPDATE_PUBLISHER}
    -DV5_UPDATE_TRUST_ANCHOR=${CMAKE_BINARY_DIR}/devupdate-ca/ca.pem
    -DV5_SANITIZE=${V5_SANITIZE}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  EXCLUDE_FROM_ALL OFF)

# A test that links the fixture gets the packaged launcher and the development update server
# (v5devupdate brings V5_DEV_CA_DIR, where the fixture finds the signing certificates).
add_library(v5e2eupdate STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_fixture.h)
target_include_directories(v5e2eupdate PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(v5e2eupdate PUBLIC v5testenv v5devupdate GTest::gtest Qt5::Core)
add_dependencies(v5e2eupdate vorlan5-launcher-packaged vorlan5-devupdate)
target_compile_definitions(v5e2eupdate PRIVATE
  V5_PACKAGED_TEST_BUILD="${V5_PACKAGED_TEST_BUILD}"
  V5_TEST_UPDATE_PORT=${V5_TEST_UPDATE_PORT}
  V5_CMAKE_COMMAND="${CMAKE_COMMAND}")
