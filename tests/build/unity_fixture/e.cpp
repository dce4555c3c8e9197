// fixture_e returns 5; its value(int) would make d.cpp's call ambiguous.
static int value(int) { return 5; }
int fixture_e() { return value(0); }
