# Run driver: headless guest frames per second of the game program (`--frames N --uncapped`),
# read from its bounded_run report. Built by the default build, run by hand: build/bench/bench_driver
if(TARGET QuillmoorCorvane AND TARGET rom_demo AND TARGET bios_test AND NOT VANTOR_GAME_ROM)
  add_executable(bench_driver ${CMAKE_CURRENT_LIST_DIR}/driver_bench.cpp)
  vantor_warnings(bench_driver)
  target_link_libraries(bench_driver PRIVATE benchmark::benchmark)
  add_dependencies(bench_driver QuillmoorCorvane)
  target_compile_definitions(bench_driver PRIVATE
    VANTOR_BENCH_PROGRAM="$<TARGET_FILE:QuillmoorCorvane>"
    VANTOR_BENCH_ROM="${VANTOR_ROMS_DIR}/demo.gba"
    VANTOR_BENCH_BIOS="${VANTOR_ROMS_DIR}/test_bios.bin")
endif()
