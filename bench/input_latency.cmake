# Input latency: wall time from a press (a virtual controller button, an XTEST key) to the
# paced per-frame poll that hands it to the key input register; target at most one frame
# period. A plain program in a real window (starts its own Xvfb when no display is set).
# Then the demo's press-to-picture latency (see below). Run by hand:
# build/bench/bench_input_latency [presses per device, default 200]
if(TARGET vantor_host)
  include(VantorXvfb)
  add_executable(bench_input_latency ${CMAKE_CURRENT_LIST_DIR}/input_latency_bench.cpp)
  vantor_warnings(bench_input_latency)
  target_link_libraries(bench_input_latency PRIVATE vantor_host vantor_xvfb X11 ${CMAKE_DL_LIBS} Threads::Threads)
endif()
# The demo's press-to-picture latency: the demo program run windowed on the same display.
if(TARGET bench_input_latency AND TARGET QuillmoorCorvane AND TARGET rom_demo AND TARGET bios_test
   AND NOT VANTOR_GAME_ROM)
  add_dependencies(bench_input_latency QuillmoorCorvane)
  target_compile_definitions(bench_input_latency PRIVATE
    VANTOR_DEMO_PROGRAM="$<TARGET_FILE:QuillmoorCorvane>" VANTOR_DEMO_BIOS="${VANTOR_ROMS_DIR}/test_bios.bin"
    VANTOR_DEMO_ROM="${VANTOR_ROMS_DIR}/demo.gba")
endif()
