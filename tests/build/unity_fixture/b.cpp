// fixture_b returns 2; in one unit with a.cpp, the helpers would clash.
static int helper() { return 2; }
int fixture_b() { return helper(); }
