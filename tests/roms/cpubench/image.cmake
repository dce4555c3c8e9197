# CPU-heavy bench cartridge: a small byte-code machine whose handlers and helpers are reached only
# through tables the translator cannot read (pointers kept offset in the image and a masked ARM
# computed branch), so they are found at run time; paced by the vertical blank.
vt_add_cartridge(cpubench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpubench.c ${CMAKE_CURRENT_LIST_DIR}/mix.s
  TITLE CPUBENCH GAME_CODE VCPB)
