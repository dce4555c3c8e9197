// launcher_child_environment is declared with the launcher program copy, in launcher_program.h.
#pragma once

#include "launcher_program.h"
