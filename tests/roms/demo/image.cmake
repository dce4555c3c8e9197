# The demo plays a short tune through our sound driver (tests/roms/mp2k).
vt_add_cartridge(demo SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo.c ${CMAKE_CURRENT_LIST_DIR}/../mp2k/mp2k_driver.c
  TITLE VANTORDEMO GAME_CODE VDMO)
