# Launcher platform: start under Xvfb with the launcher's loop (open to first swap), one emoji at
# 32 px with the font open, and a gamepad refresh over 4 virtual pads.
# Built by the default build, run by hand: build/bench/bench_launcher_platform
if(TARGET vantor_launcher_platform AND TARGET vantor_xvfb)
  add_executable(bench_launcher_platform ${CMAKE_CURRENT_LIST_DIR}/launcher_platform_bench.cpp)
  vantor_warnings(bench_launcher_platform)
  target_link_libraries(bench_launcher_platform PRIVATE vantor_launcher_platform vantor_xvfb benchmark::benchmark)
endif()
