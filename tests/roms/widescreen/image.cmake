vt_add_cartridge(widescreen SOURCES ${CMAKE_CURRENT_LIST_DIR}/widescreen.c TITLE WIDESCREEN GAME_CODE VWSD)
