# Picture unit: time per rendered line and per frame for a busy mode-0 scene (four text
# backgrounds, 128 objects) through the native compositor, the extended view at 288 pixels and a
# 2x high-resolution frame. Run by hand: build/bench/bench_ppu
# bench_ppu_profile renders a fixed number of frames, for instruction counts under callgrind.
if(TARGET vantor_gba_ppu)
  add_executable(bench_ppu ${CMAKE_CURRENT_LIST_DIR}/ppu_bench.cpp)
  vantor_warnings(bench_ppu)
  target_link_libraries(bench_ppu PRIVATE vantor_gba_ppu benchmark::benchmark)
  add_executable(bench_ppu_profile ${CMAKE_CURRENT_LIST_DIR}/ppu_profile.cpp)
  vantor_warnings(bench_ppu_profile)
  target_link_libraries(bench_ppu_profile PRIVATE vantor_gba_ppu)
endif()
