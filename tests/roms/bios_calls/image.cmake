vt_add_cartridge(bios_calls SOURCES ${CMAKE_CURRENT_LIST_DIR}/bios_calls.c TITLE BIOSCALLS GAME_CODE VBIO)
