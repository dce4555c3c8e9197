# Reference interpreter throughput (guest instructions per second). Built by the
# default build, run by hand: build/bench/armv4t_interp_bench
if(TARGET vantor_armv4t)
  add_executable(armv4t_interp_bench ${CMAKE_CURRENT_LIST_DIR}/armv4t_interp.cpp)
  target_link_libraries(armv4t_interp_bench PRIVATE vantor_armv4t benchmark::benchmark)
  vantor_warnings(armv4t_interp_bench)
  foreach(cart cpu_arm cpu_thumb)
    if(TARGET rom_${cart})
      string(TOUPPER ${cart} upper)
      target_compile_definitions(armv4t_interp_bench PRIVATE
        VANTOR_BENCH_${upper}="${CMAKE_BINARY_DIR}/roms/${cart}.gba")
      add_dependencies(armv4t_interp_bench rom_${cart})
    endif()
  endforeach()
endif()
