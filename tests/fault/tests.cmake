# Fault injection for the process tests: an LD_PRELOAD shim that makes chosen file calls of
# pelgo-headless fail (see fault/fault_shim.cpp), and the helpers of tests/process/fault_*.
add_library(pelgo_fault_shim MODULE fault/fault_shim.cpp)
target_link_libraries(pelgo_fault_shim PRIVATE ${CMAKE_DL_LIBS})
# The shim is preloaded before the sanitizer runtime, so it must not need it.
target_compile_options(pelgo_fault_shim PRIVATE -fno-sanitize=all)
set_target_properties(pelgo_fault_shim PROPERTIES LINK_OPTIONS "")
if(TARGET pelgo_process_tests)
  target_include_directories(pelgo_process_tests PRIVATE fault)
  target_compile_definitions(pelgo_process_tests PRIVATE
    PELGO_FAULT_SHIM="$<TARGET_FILE:pelgo_fault_shim>")
  add_dependencies(pelgo_process_tests pelgo_fault_shim)
endif()
