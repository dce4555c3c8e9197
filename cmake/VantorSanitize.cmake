# The sanitizer build: with VANTOR_SANITIZE=ON (clang, `build-asan/`, see tools/bootstrap.sh)
# every target, translated programs included, is compiled and linked with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the process with a failure.
#
# The sanitizer set is the tests labelled `sanitize`: every test of an executable listed in
# VANTOR_SANITIZE_TESTS (unit tests and translated programs alike). A later test joins the set by
# adding its executable's name to this list; nothing else changes.
include_guard(GLOBAL)

option(VANTOR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(VANTOR_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer
    CACHE INTERNAL "Compile and link options of the sanitizer build")

if(VANTOR_SANITIZE)
  add_compile_options(${VANTOR_SANITIZE_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# Executables whose tests form the sanitizer set: the loaders (savestates, save files, the
# configuration readers, images), the bus and cartridge hardware, the picture unit, the runtime,
# and translated programs (the generated code runs instrumented too).
set(VANTOR_SANITIZE_TESTS
  # loaders
  savestate_test persistence_files_tests image_tests driver_tests loader_bounds_test
  # the bus, cartridge hardware and their self-checking cartridges
  gba_core_tests gba_core_cartridge_tests cart_test cart_roms_test hardware_cartridge_tests
  # the picture unit
  ppu_tests
  # the runtime
  runtime_bus_entry_test runtime_call_stack_test runtime_cartridge_test runtime_costs_test
  runtime_cpu_state_test runtime_dispatch_test runtime_exceptions_test runtime_gba_machine_test
  runtime_irq_return_test runtime_timing_test runtime_translated_paths_test
  # translated programs: a flat-bus cartridge, a cartridge on the whole handheld, the timings
  translated_cpu_arm_test translated_hw_cycles_test translated_hw_dma_test translated_hw_sram_test
  CACHE INTERNAL "Test executables run by the sanitizer build")

# vantor_test_labels(<target> <out-var>): the CTest LABELS property list for a test executable
# (`sanitize` when it belongs to the sanitizer set), to pass as PROPERTIES to test discovery.
function(vantor_test_labels target out)
  if(target IN_LIST VANTOR_SANITIZE_TESTS)
    set(${out} LABELS sanitize PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
