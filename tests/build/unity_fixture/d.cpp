/*
 * fixture_d returns 3, reaching c.cpp's other::value through a using-directive.
 */
namespace other { int value(int); }
using namespace other;
int fixture_d() { return value(0); }
