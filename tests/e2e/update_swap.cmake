# The real swap: a packaged launcher, installed with `cmake --install` into a temporary
# folder, updated from the development update server (support/update_fixture.cmake); the
# fixed update port, so the site's lock.
v5_add_test(test_update_swap LABEL e2e TIMEOUT 240 LOCK site_port
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_swap/test_update_swap.cpp
  LIBS v5e2eupdate)
