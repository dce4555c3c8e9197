/* The sound driver cartridge with channel 1 played in reverse. */
#define MP2K_REVERSE 1
#include "mp2k.c"
