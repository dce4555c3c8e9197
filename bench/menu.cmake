# The in-game settings menu: drawing the open menu with ImGui at 1280x720 (target 1 ms) and with
# the software renderer at 960x640 (0.5 ms), and the input poll with a menu attached, empty and
# with 64 queued events (50 us / 200 us). Starts its own Xvfb when no display is set.
# Run by hand: build/bench/bench_menu
if(TARGET vantor_host AND TARGET vantor_host_menu)
  include(VantorXvfb)
  add_executable(bench_menu ${CMAKE_CURRENT_LIST_DIR}/menu_bench.cpp)
  vantor_warnings(bench_menu)
  target_link_libraries(bench_menu PRIVATE vantor_host vantor_host_menu vantor_xvfb benchmark::benchmark)
endif()
