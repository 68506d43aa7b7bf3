# The swap's rollback: a signed release executable that fails at start, with the packaged
# launcher and the development update server of the update fixture; the fixed update
# port.
v5_add_test(test_update_rollback LABEL e2e TIMEOUT 300 FIXED_PORTS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_rollback/test_update_rollback.cpp
  LIBS v5e2eupdate v5core)
# The release's broken executable: a real program that ends with code 1 at once.
add_executable(v5_exit_at_once ${CMAKE_CURRENT_LIST_DIR}/update_rollback/exit_at_once.cpp)
set_target_properties(v5_exit_at_once PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(test_update_rollback v5_exit_at_once)
target_compile_definitions(test_update_rollback PRIVATE V5_EXIT_AT_ONCE="$<TARGET_FILE:v5_exit_at_once>")
