# Launcher shell: CPU time per frame of each page (p50/p99) and cold start to the first swap by
# stage, on the bench's own Xvfb. Built by the default build, run by hand:
#   build/bench/bench_launcher_shell
if(TARGET vantor_launcher_shell AND TARGET vantor_xvfb)
  add_executable(bench_launcher_shell ${CMAKE_CURRENT_LIST_DIR}/launcher_shell_bench.cpp)
  vantor_warnings(bench_launcher_shell)
  target_link_libraries(bench_launcher_shell PRIVATE vantor_launcher_shell vantor_xvfb)
  target_compile_definitions(bench_launcher_shell PRIVATE VANTOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin/")
  if(TARGET launcher_assets)
    add_dependencies(bench_launcher_shell launcher_assets)
  endif()
endif()
