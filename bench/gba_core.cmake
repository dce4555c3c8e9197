# Bus benchmarks: per-access cost by region, and stepping the I/O devices through one frame.
if(TARGET vantor_gba_core AND TARGET vantor_gba_ppu AND TARGET vantor_gba_image)
  add_executable(bench_gba_core ${CMAKE_CURRENT_LIST_DIR}/gba_core_bench.cpp)
  vantor_warnings(bench_gba_core)
  target_link_libraries(bench_gba_core PRIVATE vantor_gba_core vantor_gba_image benchmark::benchmark)
endif()
