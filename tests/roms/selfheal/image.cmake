# Self-heal cartridge: one routine is reached only through a pointer kept in RAM, so the
# ahead-of-time translation misses it and the recovery path has to run it.
vt_add_cartridge(selfheal_callback
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/selfheal_callback.c ${CMAKE_CURRENT_LIST_DIR}/hidden.s
  TITLE SELFHEAL GAME_CODE VSHL)

# An undefined instruction in code that only the recovery path runs.
vt_add_cartridge(selfheal_undefined
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/undefined.c ${CMAKE_CURRENT_LIST_DIR}/undefined.s
  TITLE SHUNDEF GAME_CODE VSHU)
