vantor_add_gba_bios(test_bios
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bios_entry.s ${CMAKE_CURRENT_LIST_DIR}/bios_services.c
  LINKER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/bios.ld)
