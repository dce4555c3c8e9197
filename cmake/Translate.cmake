# Translated programs: a cartridge (and BIOS) image run through vantorgen at build time, the
# generated sources compiled with optimisation in every build type, and a program linked from them.
#
#   vantor_translate_image(<objlib> (ROM | BIOS) IMAGE <path> CONFIG <toml> [DEPENDS <targets/files>]
#                          [SHARDS <n>] [BALANCED] [UNRECORDED])
#     An OBJECT library with the translated sources of one image. Outputs are static: a fixed
#     number of routine shards plus the tables, declarations and the static runtime header, in
#     ${CMAKE_BINARY_DIR}/generated/<objlib>/. BALANCED gives the shards about equal lengths of
#     source (vantorgen --balance) rather than equal routine counts, so that they take about as
#     long to compile.
#
#   add_translated_program(NAME <exe> ROM <path> [ROM_TARGET <target>] CONFIG <toml>
#                          [BIOS <path>] [BIOS_TARGET <target>] [BIOS_CONFIG <toml>]
#                          [ENTRY <sources...>] [LIBS <libs...>] [SHARDS <n>] [UNRECORDED]
#                          [TRANSLATION <objlib>])
#     Translates the cartridge (and the BIOS, shared by every program translated from the same
#     BIOS image) and links the program from the translated code, ENTRY and LIBS. Programs of the
#     same image, configuration and shard count share one translation; TRANSLATION names an
#     existing one to link instead (one whose configuration is written at build time, known to
#     translate the image the same way), used when that target exists. With ENTRY, the
#     identity files written beside each image (<stem>_identity.h, namespace
#     vantor::images::<stem>) reach the entry as VANTOR_ROM_IDENTITY_HEADER / VANTOR_ROM_IDENTITY
#     and VANTOR_BIOS_IDENTITY_HEADER / VANTOR_BIOS_IDENTITY. Without ENTRY the caller adds the
#     program entry (the run driver's vantor_add_program_entry does, with the identities).
#
#   Each translation is recorded for the translator digest test (see vantor_record_translation);
#   UNRECORDED leaves out an image from outside the tree, whose output no recorded digest pins.
include_guard(GLOBAL)

set(VANTOR_TRANSLATE_SHARDS 8 CACHE STRING "Routine source files per translated image")

# Every translation the build makes is recorded (its target and the files it writes); at the end
# of configuration the list goes to ${CMAKE_BINARY_DIR}/translator_outputs.txt, one
# "<target>/<file> <path>" a line, which the translator digest test reads.
#   vantor_record_translation(<target> <generated files...>)
function(vantor_record_translation target)
  set_property(GLOBAL APPEND PROPERTY VANTOR_TRANSLATION_TARGETS ${target})
  foreach(path IN LISTS ARGN)
    get_filename_component(file ${path} NAME)
    set_property(GLOBAL APPEND PROPERTY VANTOR_TRANSLATION_OUTPUTS "${target}/${file} ${path}")
  endforeach()
endfunction()

function(vantor_write_translation_manifest)
  get_property(outputs GLOBAL PROPERTY VANTOR_TRANSLATION_OUTPUTS)
  list(SORT outputs)
  list(JOIN outputs "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/translator_outputs.txt CONTENT "${text}\n" @ONLY)
  get_property(targets GLOBAL PROPERTY VANTOR_TRANSLATION_TARGETS)
  if(TARGET translator_digest_test AND targets)
    add_dependencies(translator_digest_test ${targets})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vantor_write_translation_manifest)

# Compile options of generated code: optimised in every build type (exits must become tail calls,
# which GCC only guarantees with optimisation) and free of the project's warning flags. The static
# runtime header marks the per-instruction fast paths always_inline. Exceptions stay on, so the
# runtime's dispatch yield can unwind through translated frames.
# (A cache entry: this file is included once, but the options are used from every directory.)
# GCC's inliner may grow a unit by 40% by default, on top of the always-inline fast paths: in
# shards of routines this long that is mostly inline copies of the runtime's smaller helpers at
# call sites that seldom run. Capped at 5%, the most profitable sites are still taken first: a
# 150 KB cartridge's shards compile about 35% faster and come out about 24% smaller, for +0.0 to
# +0.3% of guest-run instructions on the three bench cartridges.
set(VANTOR_GENERATED_OPTIMIZE -O2 "$<$<CXX_COMPILER_ID:GNU>:--param=inline-unit-growth=5>"
  CACHE STRING "Optimisation options of generated code")
# Where the build type carries debug information, generated code gets line tables only: full
# variable locations of routines this long cost about a third more compile time (and five times
# the object size) for locals that are registers of the guest, whose values the machine shows.
# Four of GCC's -O2 passes cost about 8% of a shard's compile and give translated code nothing: the
# vectorisers (guest registers live in memory, one instruction at a time: nothing to pack),
# the second scheduling pass (an out-of-order core reorders the block's loads and stores itself) and
# identical-code folding (routines of different guest addresses are never the same code). Without
# them the guest-run instructions of the three bench cartridges stay the same or fall (by 0.1%).
set(VANTOR_GENERATED_CXX_OPTIONS ${VANTOR_GENERATED_OPTIMIZE}
  "$<$<CXX_COMPILER_ID:GNU>:-fno-tree-vectorize;-fno-tree-slp-vectorize;-fno-schedule-insns2;-fno-ipa-icf>"
  -foptimize-sibling-calls -fno-strict-aliasing -fexceptions -w
  "$<$<CONFIG:RelWithDebInfo,Debug>:-g1>"
  CACHE INTERNAL "Compile options of generated code")

function(vantor_translate_image objlib kind)
  cmake_parse_arguments(ARG "UNRECORDED;BALANCED" "IMAGE;CONFIG;SHARDS" "DEPENDS" ${ARGN})
  if(NOT TARGET vantorgen)
    message(FATAL_ERROR "vantor_translate_image: the vantorgen tool is not part of this build")
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS ${VANTOR_TRANSLATE_SHARDS})
  endif()
  if(kind STREQUAL "ROM")
    set(flag --rom)
    set(prefix game)
  elseif(kind STREQUAL "BIOS")
    set(flag --bios)
    set(prefix bios)
  else()
    message(FATAL_ERROR "vantor_translate_image: kind must be ROM or BIOS")
  endif()
  set(out ${CMAKE_BINARY_DIR}/generated/${objlib})
  set(outputs)
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    if(i LESS 10)
      set(i "0${i}")
    endif()
    list(APPEND outputs ${out}/${prefix}_routines_${i}.cpp)
  endforeach()
  list(APPEND outputs ${out}/${prefix}_tables.cpp ${out}/${prefix}_decls.h ${out}/vantor_static_runtime.h)
  get_filename_component(config ${ARG_CONFIG} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(balance)
  if(ARG_BALANCED)
    set(balance --balance)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND vantorgen ${flag} ${ARG_IMAGE} --config ${config} --out ${out} --shards ${ARG_SHARDS} ${balance}
    DEPENDS vantorgen ${ARG_IMAGE} ${config} ${ARG_DEPENDS}
    COMMENT "Translating ${ARG_IMAGE}"
    VERBATIM)
  add_library(${objlib} OBJECT ${outputs})
  if(NOT ARG_UNRECORDED)
    vantor_record_translation(${objlib} ${outputs})
  endif()
  # Translated code is only ever linked into executables: compiled as position-independent
  # executable code (the compiler's default here) rather than shared-library code, the runtime's
  # globals are addressed directly instead of through the global offset table.
  set_target_properties(${objlib} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_include_directories(${objlib} PRIVATE ${out})
  target_compile_options(${objlib} PRIVATE ${VANTOR_GENERATED_CXX_OPTIONS})
  # The work-RAM copy guards inline (runtime/runtime_abi.h).
  target_compile_definitions(${objlib} PRIVATE VANTOR_RUNTIME_INLINE_RAM_GUARDS=1)
  # (vantor_runtime may be defined after the translation: its folders are read at generation.)
  target_include_directories(${objlib} PRIVATE
    $<$<TARGET_EXISTS:vantor_runtime>:$<TARGET_PROPERTY:vantor_runtime,INTERFACE_INCLUDE_DIRECTORIES>>)
  target_include_directories(${objlib} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()

function(add_translated_program)
  cmake_parse_arguments(ARG "UNRECORDED" "NAME;ROM;ROM_TARGET;CONFIG;BIOS;BIOS_TARGET;BIOS_CONFIG;SHARDS;TRANSLATION"
    "ENTRY;LIBS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_ROM OR NOT ARG_CONFIG)
    message(FATAL_ERROR "add_translated_program: NAME, ROM and CONFIG are required")
  endif()
  set(shards)
  if(ARG_SHARDS)
    set(shards SHARDS ${ARG_SHARDS})
  endif()
  set(deps)
  if(ARG_ROM_TARGET)
    list(APPEND deps ${ARG_ROM_TARGET})
  endif()
  set(unrecorded)
  if(ARG_UNRECORDED)
    set(unrecorded UNRECORDED)
  endif()
  # A translation made earlier in the build (src/generated/images) is taken as it is; so is one
  # passed as TRANSLATION, or one made earlier of the same image with the same configuration and
  # shard count (the same sources: they are compiled once, whatever number of programs link them).
  get_filename_component(rom_path ${ARG_ROM} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(config_path ${ARG_CONFIG} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  string(SHA1 key "${rom_path}|${config_path}|${ARG_SHARDS}|${ARG_UNRECORDED}")
  get_property(known GLOBAL PROPERTY VANTOR_TRANSLATION_OF_${key})
  if(TARGET ${ARG_NAME}_translated)
    set(translated ${ARG_NAME}_translated)
  elseif(ARG_TRANSLATION AND TARGET ${ARG_TRANSLATION})
    set(translated ${ARG_TRANSLATION})
  elseif(known)
    set(translated ${known})
  else()
    set(translated ${ARG_NAME}_translated)
    vantor_translate_image(${translated} ROM IMAGE ${ARG_ROM} CONFIG ${ARG_CONFIG} DEPENDS ${deps} ${shards}
      ${unrecorded})
    set_property(GLOBAL PROPERTY VANTOR_TRANSLATION_OF_${key} ${translated})
  endif()

  add_executable(${ARG_NAME} ${ARG_ENTRY})
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_link_libraries(${ARG_NAME} PRIVATE ${translated} ${ARG_LIBS})
  if(TARGET vantor_runtime)
    target_link_libraries(${ARG_NAME} PRIVATE vantor_runtime)
  endif()
  vantor_warnings(${ARG_NAME})

  get_filename_component(rom_dir ${ARG_ROM} DIRECTORY)
  get_filename_component(rom_stem ${ARG_ROM} NAME_WE)
  if(ARG_ENTRY AND (EXISTS ${rom_dir}/${rom_stem}_identity.h OR ARG_ROM_TARGET))
    target_compile_definitions(${ARG_NAME} PRIVATE
      VANTOR_ROM_IDENTITY_HEADER="${rom_dir}/${rom_stem}_identity.h"
      VANTOR_ROM_IDENTITY=vantor::images::${rom_stem})
  endif()
  if(ARG_ROM_TARGET)
    add_dependencies(${ARG_NAME} ${ARG_ROM_TARGET})
  endif()

  if(ARG_BIOS)
    get_filename_component(bios_dir ${ARG_BIOS} DIRECTORY)
    get_filename_component(bios_stem ${ARG_BIOS} NAME_WE)
    set(bios_lib translated_bios_${bios_stem})
    if(NOT TARGET ${bios_lib})
      set(bdeps)
      if(ARG_BIOS_TARGET)
        list(APPEND bdeps ${ARG_BIOS_TARGET})
      endif()
      set(bconfig ${ARG_BIOS_CONFIG})
      if(NOT bconfig)
        set(bconfig ${CMAKE_SOURCE_DIR}/src/generated/empty.toml)
      endif()
      vantor_translate_image(${bios_lib} BIOS IMAGE ${ARG_BIOS} CONFIG ${bconfig} DEPENDS ${bdeps} SHARDS 2)
    endif()
    target_link_libraries(${ARG_NAME} PRIVATE ${bios_lib})
    if(ARG_ENTRY AND (EXISTS ${bios_dir}/${bios_stem}_identity.h OR ARG_BIOS_TARGET))
      target_compile_definitions(${ARG_NAME} PRIVATE
        VANTOR_BIOS_IDENTITY_HEADER="${bios_dir}/${bios_stem}_identity.h"
        VANTOR_BIOS_IDENTITY=vantor::images::${bios_stem})
    endif()
    if(ARG_BIOS_TARGET)
      add_dependencies(${ARG_NAME} ${ARG_BIOS_TARGET})
    endif()
  endif()
endfunction()
