#pragma once

// The extended interface lives in the same fst header, mended in aeffect.h.
#include "aeffect.h"
