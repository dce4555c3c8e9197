# Tile-and-sprite bench cartridge: a shooter's title and play screens with direct sound.
vt_add_cartridge(shooter SOURCES ${CMAKE_CURRENT_LIST_DIR}/shooter.c TITLE VANTORSHOOT GAME_CODE VSHT)
