# Runtime extensions: cost of an idle back edge (lookup, compare, snapshot) and of native BIOS
# services. Built by the default build, run by hand: build/bench/bench_runtime_ext
if(TARGET vantor_runtime)
  add_executable(bench_runtime_ext ${CMAKE_CURRENT_LIST_DIR}/runtime_ext_bench.cpp)
  vantor_warnings(bench_runtime_ext)
  target_link_libraries(bench_runtime_ext PRIVATE vantor_runtime benchmark::benchmark)
endif()
