# pelgo-data run as a process beside pelgo-headless (check, import, export), and scripts/run.sh
# run twice on an existing build.
add_executable(pelgo_data_tests
  tools/data_check_test.cpp
  tools/data_export_test.cpp
  tools/data_import_test.cpp
  tools/data_output_test.cpp)
target_link_libraries(pelgo_data_tests PRIVATE pelgo_data_tool GTest::gtest GTest::gtest_main)
target_include_directories(pelgo_data_tests PRIVATE support tools)
target_compile_definitions(pelgo_data_tests PRIVATE
  PELGO_DATA_BIN="$<TARGET_FILE:pelgo-data>"
  PELGO_HEADLESS_BIN="$<TARGET_FILE:pelgo-headless>"
  PELGO_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples"
  PELGO_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus")
add_dependencies(pelgo_data_tests pelgo-data pelgo-headless)
if(COMMAND pelgo_use_fault_shim)
  pelgo_use_fault_shim(pelgo_data_tests)
endif()
gtest_discover_tests(pelgo_data_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS process TIMEOUT 300)

add_test(NAME run_script_goes_on_from_saved_routes
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_script_test.sh
                 ${PROJECT_SOURCE_DIR} $<TARGET_FILE_DIR:pelgo-headless>)
set_tests_properties(run_script_goes_on_from_saved_routes PROPERTIES LABELS process TIMEOUT 120)
