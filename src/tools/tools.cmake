# pelgo-data, the companion command for the data files. It reads them with the program's own
# text-file layer, failure numbers, distance table and route lengths, and CSV with libcsv.
find_path(CSV_INCLUDE_DIR csv.h)
find_library(CSV_LIBRARY csv)
if(NOT CSV_INCLUDE_DIR OR NOT CSV_LIBRARY)
  message(FATAL_ERROR "libcsv not found: install libcsv-dev (scripts/install-deps.sh does)")
endif()

add_library(pelgo_data_tool OBJECT
  src/tools/check.cpp
  src/tools/csv_table.cpp
  src/tools/data_files.cpp
  src/tools/export.cpp
  src/tools/file_output.cpp
  src/tools/import.cpp
  src/tools/tool_host.cpp
  ${PELGO_DATA_SOURCES})
target_include_directories(pelgo_data_tool PUBLIC src ${CSV_INCLUDE_DIR})
target_link_libraries(pelgo_data_tool PUBLIC ${CSV_LIBRARY})

add_executable(pelgo-data src/tools/main_data.cpp)
target_link_libraries(pelgo-data PRIVATE pelgo_data_tool)
install(TARGETS pelgo-data RUNTIME DESTINATION bin)
