# Recovery-path cost on the hot side: the native hook check made before every interpreted
# instruction.
# Built by the default build, run by hand: build/bench/bench_selfheal
if(TARGET vantor_selfheal)
  add_executable(bench_selfheal ${CMAKE_CURRENT_LIST_DIR}/selfheal_bench.cpp)
  vantor_warnings(bench_selfheal)
  target_link_libraries(bench_selfheal PRIVATE vantor_selfheal benchmark::benchmark)
endif()
