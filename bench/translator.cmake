# Translated code speed: cpu-bound cartridges translated ahead of time (guest cycles per host second,
# as a multiple of 16.78 MHz).
include(Translate)
if(TARGET vantorgen AND TARGET vantor_runtime AND TARGET vantor_selfheal AND TARGET benchmark::benchmark)
  set(vantor_translator_bench_roms)
  if(TARGET rom_cpu_thumb)
    list(APPEND vantor_translator_bench_roms cpu_thumb ${VANTOR_ROMS_DIR}/cpu_thumb.gba rom_cpu_thumb)
  endif()
  if(TARGET rom_cpu_arm)
    list(APPEND vantor_translator_bench_roms cpu_arm ${VANTOR_ROMS_DIR}/cpu_arm.gba rom_cpu_arm)
  endif()
  if(TARGET translator_fixture_chain)
    list(APPEND vantor_translator_bench_roms chain ${CMAKE_BINARY_DIR}/tests/translator/fixtures/chain.gba translator_fixture_chain)
  endif()
  list(LENGTH vantor_translator_bench_roms n)
  if(n GREATER 0)
    math(EXPR last "${n} / 3 - 1")
    foreach(i RANGE ${last})
      math(EXPR a "${i} * 3")
      math(EXPR b "${a} + 1")
      math(EXPR c "${a} + 2")
      list(GET vantor_translator_bench_roms ${a} name)
      list(GET vantor_translator_bench_roms ${b} rom)
      list(GET vantor_translator_bench_roms ${c} tgt)
      # The cartridge tests' translations of the same images where they exist.
      add_translated_program(NAME translator_bench_${name} ROM ${rom} ROM_TARGET ${tgt}
        CONFIG ${CMAKE_SOURCE_DIR}/tests/translator/empty.toml TRANSLATION translated_${name}_test_translated
        ENTRY ${CMAKE_CURRENT_LIST_DIR}/translator_bench.cpp
        LIBS vantor_selfheal vantor_common benchmark::benchmark Threads::Threads)
      target_include_directories(translator_bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/translator)
      target_compile_definitions(translator_bench_${name} PRIVATE VANTOR_BENCH_ROM="${rom}")
    endforeach()
  endif()
endif()
