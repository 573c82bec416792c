#pragma once

// The real-program tests share the GUI tests' one skip rule.
#include "support/gui_skip.h"
