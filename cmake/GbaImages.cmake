# Guest images built from source with the ARM cross compiler.
#
#   vantor_add_gba_image(NAME SOURCES src... LINKER_SCRIPT file [TITLE text] [GAME_CODE code]
#                        [ARM] [INCLUDES dirs...] [DEPENDS files...])
#     A cartridge image: ${CMAKE_BINARY_DIR}/roms/<name>.gba with a valid header, built by the
#     custom target rom_<name> (part of ALL).
#   vantor_add_gba_bios(NAME SOURCES src... LINKER_SCRIPT file [INCLUDES dirs...] [DEPENDS files...])
#     A 16,384-byte BIOS image: ${CMAKE_BINARY_DIR}/roms/<name>.bin, built by target bios_test
#     when NAME is test_bios, else bios_<name>.
#
# Beside every image: <name>.elf, <name>.map, <name>.identity ("sha1=<hex> crc32=<hex8>
# size=<dec>") and <name>_identity.h (constexpr sha1, crc32 and size in namespace
# vantor::images::<name>). C sources are compiled as Thumb unless ARM is given; assembler
# sources choose their own state. Every image is built with interworking.

include_guard(GLOBAL)

find_program(VANTOR_ARM_GCC arm-none-eabi-gcc)
find_program(VANTOR_ARM_OBJCOPY arm-none-eabi-objcopy)
if(NOT VANTOR_ARM_GCC OR NOT VANTOR_ARM_OBJCOPY)
  message(FATAL_ERROR
    "GbaImages: arm-none-eabi-gcc and arm-none-eabi-objcopy are needed to build the test "
    "cartridges and the test BIOS (Debian: gcc-arm-none-eabi binutils-arm-none-eabi "
    "libnewlib-arm-none-eabi; run tools/setup.sh)")
endif()
include(VantorPython)
# Cached so that directories other than the one that first includes this file can add images.
set(VANTOR_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "Python interpreter of the image tools")

set(VANTOR_ROMS_DIR ${CMAKE_BINARY_DIR}/roms CACHE INTERNAL "Directory of the built guest images")
set(VANTOR_GBAHDR ${CMAKE_SOURCE_DIR}/tools/gbahdr/gbahdr.py CACHE INTERNAL "Header and identity tool")
set(VANTOR_GBA_CFLAGS
  -mcpu=arm7tdmi -mthumb-interwork -O2 -g -std=gnu11 -ffreestanding -fno-builtin
  -fno-strict-aliasing -fno-tree-loop-distribute-patterns -fomit-frame-pointer
  -Wall -Wextra -Werror=implicit-function-declaration
  CACHE INTERNAL "Cross compiler flags of the guest images")

file(MAKE_DIRECTORY ${VANTOR_ROMS_DIR})

# Shared by both kinds: compile + link to ELF, binary, header or padding, identity files.
function(_vantor_gba_build kind name target out_ext)
  cmake_parse_arguments(ARG "ARM" "LINKER_SCRIPT;TITLE;GAME_CODE" "SOURCES;DEPENDS;INCLUDES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "GbaImages: ${name} has no SOURCES")
  endif()
  if(NOT ARG_LINKER_SCRIPT)
    message(FATAL_ERROR "GbaImages: ${name} has no LINKER_SCRIPT")
  endif()
  set(dir ${VANTOR_ROMS_DIR})
  set(elf ${dir}/${name}.elf)
  set(map ${dir}/${name}.map)
  set(raw ${dir}/${name}.raw)
  set(img ${dir}/${name}.${out_ext})
  set(ident ${dir}/${name}.identity)
  set(hdr ${dir}/${name}_identity.h)

  set(srcs)
  foreach(s IN LISTS ARG_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND srcs ${abs})
  endforeach()
  get_filename_component(lds ${ARG_LINKER_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(state -mthumb)
  if(ARG_ARM)
    set(state -marm)
  endif()
  set(incs -I${CMAKE_CURRENT_SOURCE_DIR})
  foreach(i IN LISTS ARG_INCLUDES)
    get_filename_component(abs ${i} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND incs -I${abs})
  endforeach()

  # Sources include headers and other sources of their folders and of the include folders
  # (a variant that #includes the driver it varies, the kit's headers): the image is rebuilt
  # when any of them changes.
  set(deps)
  set(dep_dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(s IN LISTS srcs)
    get_filename_component(d ${s} DIRECTORY)
    list(APPEND dep_dirs ${d})
  endforeach()
  foreach(i IN LISTS incs)
    string(REGEX REPLACE "^-I" "" d "${i}")
    list(APPEND dep_dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dep_dirs)
  foreach(d IN LISTS dep_dirs)
    file(GLOB found CONFIGURE_DEPENDS ${d}/*.h ${d}/*.c ${d}/*.s ${d}/*.S ${d}/*.inc)
    list(APPEND deps ${found})
  endforeach()

  if(kind STREQUAL "rom")
    set(title ${ARG_TITLE})
    if(NOT title)
      string(TOUPPER ${name} title)
    endif()
    set(code ${ARG_GAME_CODE})
    if(NOT code)
      set(code "VTST")
    endif()
    set(finish ${VANTOR_PYTHON} ${VANTOR_GBAHDR} header ${raw} ${img}
        --title ${title} --game-code ${code})
  else()
    set(finish ${VANTOR_PYTHON} ${VANTOR_GBAHDR} pad ${raw} ${img} --size 16384)
  endif()

  add_custom_command(
    OUTPUT ${img} ${elf} ${map} ${ident} ${hdr}
    COMMAND ${VANTOR_ARM_GCC} ${VANTOR_GBA_CFLAGS} ${state} ${incs}
            -nostdlib -nostartfiles -T ${lds} -Wl,-Map=${map} -Wl,--no-warn-rwx-segments
            ${srcs} -lgcc -o ${elf}
    COMMAND ${VANTOR_ARM_OBJCOPY} -O binary ${elf} ${raw}
    COMMAND ${finish}
    COMMAND ${VANTOR_PYTHON} ${VANTOR_GBAHDR} identity ${img} --name ${name}
            --identity ${ident} --header ${hdr}
    DEPENDS ${srcs} ${deps} ${lds} ${ARG_DEPENDS} ${VANTOR_GBAHDR}
    COMMENT "Building guest image ${name}.${out_ext}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${img} ${ident} ${hdr})
  set_property(GLOBAL APPEND PROPERTY VANTOR_GBA_IMAGES ${name})
endfunction()

# The cartridge kit of tests/roms/kit (start-up code, linker script, self-check helpers):
#   vantor_add_gba_kit_cartridge(NAME SOURCES src... [TITLE t] [GAME_CODE c] [DEPENDS f...])
# builds a self-checking cartridge on it from any directory. C sources include "vt.h",
# assembler sources ".include \"vt_macros.inc\"".
set(VANTOR_GBA_KIT_DIR ${CMAKE_SOURCE_DIR}/tests/roms/kit CACHE INTERNAL "Cartridge kit")
function(vantor_add_gba_kit_cartridge name)
  cmake_parse_arguments(ARG "" "TITLE;GAME_CODE" "SOURCES;DEPENDS" ${ARGN})
  set(kit ${VANTOR_GBA_KIT_DIR})
  set(deps)
  foreach(d IN LISTS ARG_DEPENDS)
    get_filename_component(abs ${d} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND deps ${abs})
  endforeach()
  set(extra)
  if(ARG_TITLE)
    list(APPEND extra TITLE ${ARG_TITLE})
  endif()
  if(ARG_GAME_CODE)
    list(APPEND extra GAME_CODE ${ARG_GAME_CODE})
  endif()
  vantor_add_gba_image(${name}
    SOURCES ${kit}/crt0.s ${kit}/vt_check.c ${kit}/vt_asm.s ${ARG_SOURCES}
    LINKER_SCRIPT ${kit}/gba.ld
    INCLUDES ${kit}
    DEPENDS ${kit}/vt.h ${kit}/vt_macros.inc ${deps}
    ${extra})
endfunction()

function(vantor_add_gba_image name)
  _vantor_gba_build(rom ${name} rom_${name} gba ${ARGN})
endfunction()

function(vantor_add_gba_bios name)
  if(name STREQUAL "test_bios")
    set(target bios_test)
  else()
    set(target bios_${name})
  endif()
  _vantor_gba_build(bios ${name} ${target} bin ${ARGN})
endfunction()
