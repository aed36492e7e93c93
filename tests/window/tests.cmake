# Real-window and sound tests of the SDL host, under Xvfb and SDL's disk audio driver.
add_executable(close_window window/close_window.cpp)
target_link_libraries(close_window PRIVATE PkgConfig::X11)
# Reads the status field and the pointer of pelgo's window from outside.
pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET xfixes)
add_executable(window_probe window/window_probe.cpp ${PROJECT_SOURCE_DIR}/src/screen/font.cpp)
target_link_libraries(window_probe PRIVATE pelgo_window_link PkgConfig::X11 PkgConfig::XFIXES)
add_executable(beep_probe window/beep_probe.cpp)
target_link_libraries(beep_probe PRIVATE pelgo_core pelgo_sdl_host)

set(PELGO_WINDOW_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/window/window_test.sh)
foreach(window_case map escape transfer_keys ctrl_c sigint close close_during_search search no_display matches_headless matches_headless_scaled
    pc_keys key_burst keypad_stops_search layout_de layout_fr layout_se
    signal_masks sigterm_editor sighup_editor sigterm_search sighup_search sigterm_save sighup_save
    title destroyed display_lost display_lost_during_search break_during_search
    sigint_during_search sharp_scaled whole_pixels_forced full_screen display_late quiet_and_light status_changes beep_modes)
  add_test(NAME window.${window_case}
    COMMAND bash ${PELGO_WINDOW_SCRIPT} ${window_case} $<TARGET_FILE:pelgo>
            $<TARGET_FILE:pelgo-headless> $<TARGET_FILE:close_window> ${PROJECT_SOURCE_DIR}/examples
            $<TARGET_FILE:pelgo_fault_shim> $<TARGET_FILE:window_probe>)
  set_tests_properties(window.${window_case} PROPERTIES LABELS window TIMEOUT 120)
endforeach()
add_test(NAME window.beep COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window/beep_test.sh
                                  $<TARGET_FILE:beep_probe>)
set_tests_properties(window.beep PROPERTIES LABELS window TIMEOUT 60)
