# Host window: colour conversion and packing per frame (Google Benchmark), and presentation
# timing in a real window (bench_present: starts its own Xvfb when no display is set).
# Run by hand: build/bench/bench_host; build/bench/bench_present [--seconds 20]
if(TARGET vantor_host_core)
  add_executable(bench_host ${CMAKE_CURRENT_LIST_DIR}/host_bench.cpp)
  vantor_warnings(bench_host)
  target_link_libraries(bench_host PRIVATE vantor_host_core benchmark::benchmark)
  target_include_directories(bench_host PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
endif()
if(TARGET vantor_host)
  include(VantorXvfb)
  add_executable(bench_present ${CMAKE_CURRENT_LIST_DIR}/present_bench.cpp)
  vantor_warnings(bench_present)
  target_link_libraries(bench_present PRIVATE vantor_host vantor_xvfb)
  target_include_directories(bench_present PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
endif()
