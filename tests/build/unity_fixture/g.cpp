// fixture_g returns 7 and, like f.cpp, depends on no helper.
int fixture_g() { return 7; }
