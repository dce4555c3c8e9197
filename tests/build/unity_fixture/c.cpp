/*
 * fixture_c returns 3 from other::value, which d.cpp also calls.
 */
namespace other { int value(int) { return 3; } }
int fixture_c() { return other::value(0); }
