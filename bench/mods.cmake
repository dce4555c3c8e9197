# DEFLATE throughput against zlib's raw inflate on the same streams, and package install time.
# Run by hand: build/bench/mods_bench
if(TARGET vantor_mods)
  find_package(ZLIB)
  if(ZLIB_FOUND)
    add_executable(mods_bench ${CMAKE_CURRENT_LIST_DIR}/mods_bench.cpp)
    target_link_libraries(mods_bench PRIVATE vantor_mods vantor_mods_features ZLIB::ZLIB benchmark::benchmark)
    target_compile_definitions(mods_bench PRIVATE VANTOR_DEMO_ROM="${VANTOR_ROMS_DIR}/demo.gba")
    if(TARGET rom_demo)
      add_dependencies(mods_bench rom_demo)
    endif()
    vantor_warnings(mods_bench)
  endif()
endif()
