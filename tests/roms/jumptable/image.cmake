vt_add_cartridge(jumptable
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jumptable.c ${CMAKE_CURRENT_LIST_DIR}/tables.s
  TITLE JUMPTABLE GAME_CODE VJTB)
