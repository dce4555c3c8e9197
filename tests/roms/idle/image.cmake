vt_add_cartridge(idle SOURCES ${CMAKE_CURRENT_LIST_DIR}/idle.c ${CMAKE_CURRENT_LIST_DIR}/spins.s
                 TITLE IDLE GAME_CODE VIDL)
