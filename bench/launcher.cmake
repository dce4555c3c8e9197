# Launcher: identification of a 32 MiB image (ms, MB/s per digest) and BPS/IPS apply.
# Built by the default build, run by hand: build/bench/bench_launcher
if(TARGET vantor_launcher_model)
  add_executable(bench_launcher ${CMAKE_CURRENT_LIST_DIR}/launcher_bench.cpp)
  vantor_warnings(bench_launcher)
  target_link_libraries(bench_launcher PRIVATE vantor_launcher_model benchmark::benchmark)
endif()
