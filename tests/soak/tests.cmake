# The soak test: long random editing sessions in-process, invariants checked throughout.
# CI runs the short default; PELGO_SOAK_KEYS=N ctest -L soak runs a longer one by hand.
add_executable(pelgo_soak_tests soak/soak_test.cpp)
target_link_libraries(pelgo_soak_tests PRIVATE pelgo_core pelgo_headless_host pelgo_test_support GTest::gtest
                                               GTest::gtest_main)
target_compile_definitions(pelgo_soak_tests PRIVATE
  PELGO_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
gtest_discover_tests(pelgo_soak_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS soak TIMEOUT 1800)
