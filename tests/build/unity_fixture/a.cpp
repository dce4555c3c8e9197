// fixture_a returns 1 through a file-local helper; b.cpp reuses the name.
static int helper() { return 1; }
int fixture_a() { return helper(); }
