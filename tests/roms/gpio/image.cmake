# Self-checking cartridges for the devices on the cartridge's GPIO port.
set(vt_gpio_dir ${CMAKE_CURRENT_LIST_DIR})
vt_add_cartridge(rtc SOURCES ${vt_gpio_dir}/rtc.c TITLE RTC GAME_CODE VRTC
                 DEPENDS ${vt_gpio_dir}/gpio.h)
# The gyro is recognised by its game code.
vt_add_cartridge(gyro SOURCES ${vt_gpio_dir}/gyro.c TITLE GYRO GAME_CODE RZWE
                 DEPENDS ${vt_gpio_dir}/gpio.h)
vt_add_cartridge(solar SOURCES ${vt_gpio_dir}/solar.c TITLE SOLAR GAME_CODE VSOL
                 DEPENDS ${vt_gpio_dir}/gpio.h)
