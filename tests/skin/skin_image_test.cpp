// The committed skin image against the rules the window relies on: its size, the transparent
// margins, one run of opaque pixels per row, and an opaque frame under every control.
#include <gtest/gtest.h>

#include "skin/gdi_handles.h"
#include "skin/skin.h"
#include "skin/skin_geometry.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

struct ControlRect {
    const char* name;
    int left, top, width, height;
};
// The main window's controls, in design units.
constexpr ControlRect controls[] = {
    {"minimise", 1475, 25, 46, 36},   {"close", 1523, 25, 46, 36},         {"server", 1139, 246, 388, 48},
    {"versions", 1139, 298, 388, 68}, {"phase", 1139, 373, 388, 28},       {"progress", 1148, 414, 365, 12},
    {"files", 1139, 450, 388, 28},    {"network", 1139, 486, 388, 28},     {"step", 1139, 523, 388, 48},
    {"verify", 1138, 575, 219, 44},   {"cancel", 1374, 575, 151, 44},      {"patcher", 1139, 658, 176, 31},
    {"update", 1331, 659, 193, 39},   {"play", 1121, 745, 423, 101},       {"hint", 1130, 853, 415, 28},
    {"news", 65, 768, 475, 58},       {"events", 608, 768, 470, 70},       {"status", 65, 830, 475, 24},
    {"folder", 151, 910, 182, 42},    {"logs", 351, 910, 145, 42},         {"settings", 507, 910, 181, 42},
    {"site", 702, 910, 199, 42},      {"installation", 971, 909, 548, 42},
};

// Decodes the image once for the suite and keeps its pixels in static members, because GoogleTest
// builds a new fixture object for each test. SetUpTestSuite fills them and the tests only read
// them.
class SkinImage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
        // The owner of the GDI+ token must outlive this function, so it sits on the heap until
        // TearDownTestSuite deletes it.
        gdiplus_ = new UniqueGdiplus(token);
        const std::string png =
            test::read_bytes(std::filesystem::path(L"Z:") / (test::source_folder() + "/src/skin/valmorine-skin.png"));
        DecodedImage image = decode_png(png.data(), png.size());
        width_ = static_cast<int>(image.bitmap->GetWidth());
        height_ = static_cast<int>(image.bitmap->GetHeight());
        Gdiplus::Rect all(0, 0, width_, height_);
        Gdiplus::BitmapData data{};
        // Asking for 32bppARGB makes GDI+ deliver alpha in the top byte of each 32-bit value,
        // whatever format the bitmap itself has; pixel and alpha depend on this.
        ASSERT_EQ(image.bitmap->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data), Gdiplus::Ok);
        pixels_.resize(static_cast<std::size_t>(width_) * height_);
        for (int y = 0; y < height_; ++y) {
            // Stride counts bytes and may include padding or be negative, so the row start is
            // computed in signed bytes and rows are copied one by one into pixels_, which has no
            // gaps.
            const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(data.Scan0) +
                                                                     static_cast<std::ptrdiff_t>(y) * data.Stride);
            std::copy(row, row + width_, pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_);
        }
        // The lock ends before the bitmap goes to image_alpha, since GDI+ refuses to lock a bitmap
        // that is already locked.
        image.bitmap->UnlockBits(&data);
        alpha_ = image_alpha(*image.bitmap);
    }
    static void TearDownTestSuite() {
        delete gdiplus_;
        gdiplus_ = nullptr;
    }

    // The index is not checked, so x and y must lie inside the image.
    static std::uint32_t pixel(int x, int y) { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
    static int alpha(int x, int y) { return static_cast<int>(pixel(x, y) >> 24); }
    // The warm gold of the frames, against the green of the background.
    static bool warm(int x, int y) {
        const int r = (pixel(x, y) >> 16) & 0xFF, g = (pixel(x, y) >> 8) & 0xFF, b = pixel(x, y) & 0xFF;
        return r >= g && r >= b + 25;
    }
    // Rounds both edges rather than the width. For a skin 1585 wide, play runs from 1121 *
    // 0.990625 = 1110.49 to 1544 * 0.990625 = 1529.53, giving 1110 and 1530; adding a rounded
    // width of 419 would end at 1529.
    static PixelRect in_skin(const ControlRect& c) {
        const double sx = skin_width / 1600.0, sy = skin_height / 1000.0;
        return {round_half_away(c.left * sx), round_half_away(c.top * sy), round_half_away((c.left + c.width) * sx),
                round_half_away((c.top + c.height) * sy)};
    }

    static inline UniqueGdiplus* gdiplus_ = nullptr;
    static inline int width_ = 0, height_ = 0;
    static inline std::vector<std::uint32_t> pixels_;
    static inline std::vector<std::uint8_t> alpha_;
};

TEST_F(SkinImage, HasTheSizeTheWindowExpects) {
    EXPECT_EQ(width_, 1585);
    EXPECT_EQ(height_, 992);
}

TEST_F(SkinImage, MarginsAreTransparentAndRowsHoldOneRun) {
    const std::vector<PixelRect> runs = opaque_runs(alpha_, width_, height_);
    std::vector<int> per_row(static_cast<std::size_t>(height_), 0);
    for (const PixelRect& run : runs) {
        ++per_row[static_cast<std::size_t>(run.top)];
        EXPECT_GE(run.left, 17) << "row " << run.top;
        EXPECT_LE(run.right, 1568) << "row " << run.top;
        EXPECT_GE(run.top, 10);
        EXPECT_LE(run.top, 960);
    }
    // Exactly one run in each row from 10 to 960 is also what makes index 480 - 10 the run of row
    // 480 below, as opaque_runs lists rows from the top down.
    for (int y = 10; y <= 960; ++y) EXPECT_EQ(per_row[static_cast<std::size_t>(y)], 1) << "row " << y;
    // The frame proper spans the whole width from row 19, below its rounded corners.
    const PixelRect middle = runs[static_cast<std::size_t>(480 - 10)];
    EXPECT_EQ(middle, (PixelRect{17, 480, 1568, 481}));
    // Only the ornament reaches above row 19: narrow, at the centre.
    const PixelRect top = runs.front();
    EXPECT_EQ(top.top, 10);
    EXPECT_LT(top.right - top.left, 200);
    EXPECT_LT(std::abs((top.left + top.right) / 2 - width_ / 2), 4);
    // Rounded corners.
    for (const auto& [x, y] : {std::pair{17, 19}, {1567, 19}, {17, 960}, {1567, 960}}) {
        // Below 128 is what opaque_runs leaves out, and column 1567 is the last before the
        // exclusive right edge 1568.
        EXPECT_LT(alpha(x, y), 128) << x << "," << y;
    }
}

TEST_F(SkinImage, EveryControlSitsOnAnOpaqueFrame) {
    for (const ControlRect& control : controls) {
        const PixelRect r = in_skin(control);
        int transparent = 0;
        // Stricter than opaque_runs: a single pixel of alpha 254 inside the rectangle fails the
        // control.
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) transparent += alpha(x, y) < 255;
        }
        EXPECT_EQ(transparent, 0) << control.name;
        // A frame edge in gold just outside (or at) the left and right edges, at mid-height.
        const int y = (r.top + r.bottom) / 2;
        bool left_edge = false, right_edge = false;
        // d goes from 2 pixels inside the edge to 8 outside: a left edge at 100 is probed from 102
        // down to 92, an exclusive right edge at 200 from 197 to 207.
        for (int d = -2; d <= 8; ++d) {
            left_edge = left_edge || warm(r.left - d, y);
            right_edge = right_edge || warm(r.right - 1 + d, y);
        }
        EXPECT_TRUE(left_edge && right_edge) << control.name;
    }
}

}  // namespace
}  // namespace valmorine
