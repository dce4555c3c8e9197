# Debug server: round trips, pipelined requests, screenshots, state hashes and run_frames against
# the game program run with --tcp on the demo cartridge, beside its headless guest_fps. Built by
# the default build, run by hand: build/bench/bench_debug
if(TARGET QuillmoorCorvane AND TARGET rom_demo AND TARGET bios_test AND NOT VANTOR_GAME_ROM)
  add_executable(bench_debug ${CMAKE_CURRENT_LIST_DIR}/debug_bench.cpp)
  vantor_warnings(bench_debug)
  add_dependencies(bench_debug QuillmoorCorvane)
  target_compile_definitions(bench_debug PRIVATE
    VANTOR_BENCH_PROGRAM="$<TARGET_FILE:QuillmoorCorvane>"
    VANTOR_BENCH_ROM="${VANTOR_ROMS_DIR}/demo.gba"
    VANTOR_BENCH_BIOS="${VANTOR_ROMS_DIR}/test_bios.bin")
endif()
