# The real swap: a packaged launcher, installed with `cmake --install` into a temporary
# folder, updated from the development update server (support/update_fixture.cmake); the
# fixed update port.
v5_add_test(test_update_swap LABEL e2e TIMEOUT 240 FIXED_PORTS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_swap/test_update_swap.cpp
  LIBS v5e2eupdate)
