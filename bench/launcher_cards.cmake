# Memory Card Manager: launcher CPU time per frame with two full cards open (p50/p99), on the
# bench's own Xvfb. Built by the default build, run by hand:
#   build/bench/bench_launcher_cards [frames]
if(TARGET vantor_launcher_shell AND TARGET vantor_xvfb)
  add_executable(bench_launcher_cards ${CMAKE_CURRENT_LIST_DIR}/launcher_cards_bench.cpp)
  vantor_warnings(bench_launcher_cards)
  target_link_libraries(bench_launcher_cards PRIVATE vantor_launcher_shell vantor_launcher_cards vantor_xvfb)
  target_compile_definitions(bench_launcher_cards PRIVATE VANTOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin/")
  if(TARGET launcher_assets)
    add_dependencies(bench_launcher_cards launcher_assets)
  endif()
endif()
