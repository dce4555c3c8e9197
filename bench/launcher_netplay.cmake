# Launcher netplay pages: CPU time per frame (p50/p99) of the lobby browser with 500 lobbies and
# 200 players online, and of a full room with 500 chat lines, on the bench's own Xvfb. Built by
# the default build, run by hand:
#   build/bench/bench_launcher_netplay
if(TARGET vantor_launcher_shell AND TARGET vantor_xvfb)
  add_executable(bench_launcher_netplay ${CMAKE_CURRENT_LIST_DIR}/launcher_netplay_bench.cpp)
  vantor_warnings(bench_launcher_netplay)
  target_link_libraries(bench_launcher_netplay PRIVATE vantor_launcher_shell vantor_xvfb)
  target_compile_definitions(bench_launcher_netplay PRIVATE VANTOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin/")
  if(TARGET launcher_assets)
    add_dependencies(bench_launcher_netplay launcher_assets)
  endif()
endif()
