/* The driver mixing at a quarter of the stated volume from frame 300 (5 s) on. */
#define MP2K_QUARTER_AFTER_FRAMES 300
#include "mp2k_driver.c"
