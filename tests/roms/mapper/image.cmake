# An image larger than 32 MiB, reached through the ROM page mapper; the game code starts
# with 'M', which marks a mapped cartridge.
vantor_add_gba_image(mapper
  SOURCES ${VANTOR_GBA_KIT_DIR}/crt0.s ${VANTOR_GBA_KIT_DIR}/vt_check.c ${VANTOR_GBA_KIT_DIR}/vt_asm.s
          ${CMAKE_CURRENT_LIST_DIR}/mapper.c ${CMAKE_CURRENT_LIST_DIR}/far.s
  LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/mapper.ld
  INCLUDES ${VANTOR_GBA_KIT_DIR}
  DEPENDS ${VANTOR_GBA_KIT_DIR}/vt.h
  TITLE MAPPER GAME_CODE MVTM)
