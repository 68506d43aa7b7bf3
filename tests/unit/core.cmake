v5_add_test(test_core LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core/test_compact_json.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core/test_fs_path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core/test_memory.cpp
  LIBS v5core)
