/*
 * Pins the vertical screen transform at one point: 20 gives 480.
 */
#include <gtest/gtest.h>
#include "screen/map_view.h"
TEST(Smoke, ScreenTransformFlipsY) { EXPECT_EQ(pelgo::ScreenY(20), 480); }
