#include "skin/skin_geometry.h"

#include <gtest/gtest.h>

namespace valmorine {
namespace {

TEST(SkinGeometry, InitialRectangle) {
    // 1280 x 800 at 96 DPI on a large screen, centred.
    EXPECT_EQ(initial_rect_in({0, 0, 1920, 1160}, 1.0), (PixelRect{320, 180, 1600, 980}));
    // A small work area: 96 % of its height governs.
    EXPECT_EQ(initial_rect_in({0, 0, 1366, 728}, 1.0), (PixelRect{124, 15, 1242, 713}));
    // 144 DPI: 1920 x 1200 when the work area allows it.
    EXPECT_EQ(initial_rect_in({0, 0, 2560, 1400}, 1.5), (PixelRect{320, 100, 2240, 1300}));
    // A work area that does not start at the origin (a task bar on the left).
    EXPECT_EQ(initial_rect_in({100, 0, 2020, 1200}, 1.0), (PixelRect{420, 200, 1700, 1000}));
}

TEST(SkinGeometry, ScaleAndControls) {
    EXPECT_DOUBLE_EQ(design_scale(1600, 1000), 1.0);
    EXPECT_DOUBLE_EQ(design_scale(1280, 800), 0.8);
    EXPECT_DOUBLE_EQ(design_scale(1600, 800), 0.8);  // the smaller ratio
    EXPECT_EQ(design_to_client(1139, 247, 388, 42, 1.0), (PixelRect{1139, 247, 1527, 289}));
    EXPECT_EQ(design_to_client(1139, 247, 388, 42, 0.8), (PixelRect{911, 198, 1221, 232}));
    EXPECT_EQ(round_half_away(2.5), 3);
    EXPECT_EQ(round_half_away(-2.5), -3);
}

TEST(SkinGeometry, OutlineRectanglesScaleToTheClient) {
    EXPECT_EQ(skin_to_client({17, 19, 1568, 20}, 1600, 1000), (PixelRect{17, 19, 1583, 20}));
    EXPECT_EQ(skin_to_client({0, 0, 1585, 992}, 1600, 1000), (PixelRect{0, 0, 1600, 1000}));
}

TEST(SkinGeometry, OpaqueRunsFromAlpha) {
    // Row 0: alpha 127 is out, 128 is in; row 1: two runs; row 2: nothing; row 3: to the edge.
    const std::vector<std::uint8_t> alpha = {
        127, 128, 255, 0, 0, 255, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128,
    };
    const std::vector<PixelRect> runs = opaque_runs(alpha, 5, 4);
    const std::vector<PixelRect> expected = {{1, 0, 3, 1}, {0, 1, 1, 2}, {3, 1, 4, 2}, {2, 3, 5, 4}};
    EXPECT_EQ(runs, expected);
}

}  // namespace
}  // namespace valmorine
