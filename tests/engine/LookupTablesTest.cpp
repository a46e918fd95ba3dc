#include "engine/LookupTables.h"
#include <gtest/gtest.h>
TEST(LookupTables, Placeholder) { buildLookupTables(); EXPECT_EQ(SemitoneRatioTable[2400], 1.0f); }
