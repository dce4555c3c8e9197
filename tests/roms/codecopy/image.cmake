vt_add_cartridge(codecopy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecopy.c ${CMAKE_CURRENT_LIST_DIR}/templates.s
  TITLE CODECOPY GAME_CODE VCCP)
