# Headless runs of the bench cartridges (the CPU-heavy cartridge, the tile-and-sprite scene, the
# demo) for a fixed frame count: guest frames per second and where the
# process spent its time, from the game program's own run timers (VANTOR_RUN_TIMERS=1).
# Built by the default build, run by hand: build/bench/bench_carts [--frames N] [--only NAME]
if(TARGET QuillmoorCorvane AND TARGET rom_demo AND TARGET bios_test AND TARGET rom_cpubench AND NOT VANTOR_GAME_ROM)
  # The CPU-heavy cartridge translated as an owner's image is, with no configuration: its handlers
  # and its interrupt handler in work RAM are found at run time.
  add_translated_program(NAME vantor_bench_cpubench ROM ${VANTOR_ROMS_DIR}/cpubench.gba ROM_TARGET rom_cpubench
    CONFIG ${PROJECT_SOURCE_DIR}/src/generated/empty.toml
    BIOS ${VANTOR_ROMS_DIR}/test_bios.bin BIOS_TARGET bios_test UNRECORDED)
  vantor_add_program_entry(vantor_bench_cpubench ROM cpubench BIOS test_bios)
  set(cart_list "cpu|$<TARGET_FILE:vantor_bench_cpubench>|${VANTOR_ROMS_DIR}/cpubench.gba")
  # The tile-and-sprite scene, the same way (its interrupt handler runs from work RAM).
  if(TARGET rom_shooter)
    add_translated_program(NAME vantor_bench_shooter ROM ${VANTOR_ROMS_DIR}/shooter.gba ROM_TARGET rom_shooter
      CONFIG ${PROJECT_SOURCE_DIR}/src/generated/empty.toml
      BIOS ${VANTOR_ROMS_DIR}/test_bios.bin BIOS_TARGET bios_test UNRECORDED)
    vantor_add_program_entry(vantor_bench_shooter ROM shooter BIOS test_bios)
    list(APPEND cart_list "scene|$<TARGET_FILE:vantor_bench_shooter>|${VANTOR_ROMS_DIR}/shooter.gba")
  endif()
  list(APPEND cart_list "demo|$<TARGET_FILE:QuillmoorCorvane>|${VANTOR_ROMS_DIR}/demo.gba")

  add_executable(bench_carts ${CMAKE_CURRENT_LIST_DIR}/carts_bench.cpp)
  vantor_warnings(bench_carts)
  add_dependencies(bench_carts QuillmoorCorvane vantor_bench_cpubench)
  if(TARGET vantor_bench_shooter)
    add_dependencies(bench_carts vantor_bench_shooter)
  endif()
  target_compile_definitions(bench_carts PRIVATE
    VANTOR_BENCH_CARTS="$<JOIN:${cart_list},,>"
    VANTOR_BENCH_BIOS="${VANTOR_ROMS_DIR}/test_bios.bin")
  add_test(NAME bench_carts_smoke COMMAND bench_carts --frames 30 --smoke)
  set_tests_properties(bench_carts_smoke PROPERTIES LABELS bench_smoke TIMEOUT 300)
endif()

# The bench cartridge healed (compiled on the spot and from the warm cache) against the
# interpreter, through the same program.
if(TARGET vantor_bench_cpubench AND TARGET GTest::gtest)
  vantor_add_gtest(selfheal_cpubench_test SOURCES ${PROJECT_SOURCE_DIR}/tests/selfheal/cpubench_heal_test.cpp)
  add_dependencies(selfheal_cpubench_test vantor_bench_cpubench)
  target_compile_definitions(selfheal_cpubench_test PRIVATE
    VANTOR_CPUBENCH_PROGRAM="$<TARGET_FILE:vantor_bench_cpubench>"
    VANTOR_CPUBENCH_ROM="${VANTOR_ROMS_DIR}/cpubench.gba"
    VANTOR_TEST_BIOS="${VANTOR_ROMS_DIR}/test_bios.bin")
endif()
