# Runtime per-instruction overhead: preemption check + tick + one bus access, fast paths inlined.
# Built by the default build, run by hand: build/bench/bench_runtime
if(TARGET vantor_runtime AND TARGET vantor_gba_core AND TARGET vantor_gba_ppu)
  add_executable(bench_runtime ${CMAKE_CURRENT_LIST_DIR}/runtime_bench.cpp)
  vantor_warnings(bench_runtime)
  target_link_libraries(bench_runtime PRIVATE vantor_runtime vantor_gba benchmark::benchmark)
endif()
