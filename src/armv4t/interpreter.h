// Convenience include: the reference interpreter lives in armv4t/interpreter/.
#pragma once

#include "armv4t/interpreter/interpreter.h"
