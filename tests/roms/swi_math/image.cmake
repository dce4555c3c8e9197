vt_add_cartridge(swi_math SOURCES ${CMAKE_CURRENT_LIST_DIR}/swi_math.c TITLE SWIMATH GAME_CODE VSWM)
