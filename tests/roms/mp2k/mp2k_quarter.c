/* The sound driver cartridge whose mixer drops to a quarter of the stated volume after 5 s. */
#include "mp2k.c"
