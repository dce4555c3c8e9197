vt_add_cartridge(cpu_arm SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpu_arm.s TITLE CPUARM GAME_CODE VCPA)
