// fixture_f returns 6 and adds no other name that could clash.
int fixture_f() { return 6; }
