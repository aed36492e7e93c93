# Fault injection for the process tests: an LD_PRELOAD shim that makes chosen file calls of
# pelgo-headless fail (see fault/fault_shim.cpp), and the helpers of tests/process/fault_*.
add_library(pelgo_fault_shim MODULE fault/fault_shim.cpp)
target_link_libraries(pelgo_fault_shim PRIVATE ${CMAKE_DL_LIBS})
# The shim is preloaded before the sanitizer runtime, so it must not need it.
target_compile_options(pelgo_fault_shim PRIVATE -fno-sanitize=all)
set_target_properties(pelgo_fault_shim PROPERTIES LINK_OPTIONS "")
# A test program that runs children under the shim (fault_util.h).
function(pelgo_use_fault_shim test_target)
  target_include_directories(${test_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fault)
  target_compile_definitions(${test_target} PRIVATE
    PELGO_FAULT_SHIM="$<TARGET_FILE:pelgo_fault_shim>")
  add_dependencies(${test_target} pelgo_fault_shim)
endfunction()
if(TARGET pelgo_process_tests)
  pelgo_use_fault_shim(pelgo_process_tests)
endif()
