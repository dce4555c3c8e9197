vt_add_cartridge(cpu_thumb SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpu_thumb.s TITLE CPUTHUMB GAME_CODE VCPT)
