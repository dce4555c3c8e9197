vt_add_cartridge(adaptive_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/adaptive_view.c TITLE VANTORADAPT GAME_CODE VADV)
