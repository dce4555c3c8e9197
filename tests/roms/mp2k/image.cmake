# The sound driver cartridge and its two variants. The quarter-volume variant compiles the driver
# with its own define, so it carries a copy of the driver source of its own.
set(mp2k_dir ${CMAKE_CURRENT_LIST_DIR})
vt_add_cartridge(mp2k SOURCES ${mp2k_dir}/mp2k.c ${mp2k_dir}/mp2k_driver.c TITLE MP2K GAME_CODE VMPK)
vt_add_cartridge(mp2k_reverse SOURCES ${mp2k_dir}/mp2k_reverse.c ${mp2k_dir}/mp2k_driver.c TITLE MP2KREV GAME_CODE VMPR)
vt_add_cartridge(mp2k_quarter SOURCES ${mp2k_dir}/mp2k_quarter.c ${mp2k_dir}/mp2k_driver_quarter.c TITLE MP2KQTR GAME_CODE VMPQ)
