#pragma once

// Result and Error live in platform/result.h now; this name is kept only
// until the player's headers include that one.
#include "platform/result.h"
