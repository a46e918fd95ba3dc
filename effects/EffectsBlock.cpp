#include "effects/EffectsBlock.h"
