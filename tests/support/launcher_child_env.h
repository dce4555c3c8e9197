// The launcher child environment now lives with the launcher program copy.
#pragma once

#include "launcher_program.h"
