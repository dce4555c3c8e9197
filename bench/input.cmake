# Window input: the per-frame poll with an empty queue and with 64 queued events (Google
# Benchmark, in a real window; starts its own Xvfb when no display is set).
# Run by hand: build/bench/bench_input_poll
if(TARGET vantor_host)
  include(VantorXvfb)
  add_executable(bench_input_poll ${CMAKE_CURRENT_LIST_DIR}/input_poll_bench.cpp)
  vantor_warnings(bench_input_poll)
  target_link_libraries(bench_input_poll PRIVATE vantor_host vantor_xvfb benchmark::benchmark)
endif()
