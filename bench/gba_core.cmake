# Bus benchmarks: per-access cost by region, and stepping the I/O devices through one frame.
if(TARGET vantor_gba_core AND TARGET vantor_gba_ppu)
  add_executable(bench_gba_core ${CMAKE_CURRENT_LIST_DIR}/gba_core_bench.cpp)
  vantor_warnings(bench_gba_core)
  target_link_libraries(bench_gba_core PRIVATE vantor_gba_core benchmark::benchmark)
endif()
