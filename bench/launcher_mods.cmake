# Launcher mods screen: CPU time per frame (p50/p99) of the features page with 300 features of 8
# options each, and of the installed-packages page, on the bench's own Xvfb. Built by the default
# build, run by hand:
#   build/bench/bench_launcher_mods
if(TARGET vantor_launcher_shell AND TARGET vantor_xvfb)
  add_executable(bench_launcher_mods ${CMAKE_CURRENT_LIST_DIR}/launcher_mods_bench.cpp)
  vantor_warnings(bench_launcher_mods)
  target_link_libraries(bench_launcher_mods PRIVATE vantor_launcher_shell vantor_xvfb)
  target_compile_definitions(bench_launcher_mods PRIVATE VANTOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin/")
  if(TARGET launcher_assets)
    add_dependencies(bench_launcher_mods launcher_assets)
  endif()
endif()
