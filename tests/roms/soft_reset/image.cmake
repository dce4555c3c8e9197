vt_add_cartridge(soft_reset SOURCES ${CMAKE_CURRENT_LIST_DIR}/soft_reset.c TITLE SOFTRESET GAME_CODE VSRS)
