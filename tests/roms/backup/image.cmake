# Self-checking cartridges for the backup memories. Each carries the save-library marker
# text by which the save type is detected.
set(vt_backup_dir ${CMAKE_CURRENT_LIST_DIR})
vt_add_cartridge(sram SOURCES ${vt_backup_dir}/sram.c TITLE SRAM GAME_CODE VSRM)
vt_add_cartridge(flash512 SOURCES ${vt_backup_dir}/flash512.c TITLE FLASH512 GAME_CODE VFL5
                 DEPENDS ${vt_backup_dir}/flash_checks.h)
vt_add_cartridge(flash1m SOURCES ${vt_backup_dir}/flash1m.c TITLE FLASH1M GAME_CODE VFL1
                 DEPENDS ${vt_backup_dir}/flash_checks.h)
vt_add_cartridge(eeprom4k SOURCES ${vt_backup_dir}/eeprom4k.c TITLE EEPROM4K GAME_CODE VEE4
                 DEPENDS ${vt_backup_dir}/eeprom_checks.h)
vt_add_cartridge(eeprom64k SOURCES ${vt_backup_dir}/eeprom64k.c TITLE EEPROM64K GAME_CODE VEE6
                 DEPENDS ${vt_backup_dir}/eeprom_checks.h)
