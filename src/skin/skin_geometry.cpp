/*
 * Converts between three spaces: skin image pixels, design units and client pixels. The functions
 * share no state and work on their arguments alone; rectangles exclude their right and bottom
 * edges.
 */
#include "skin/skin_geometry.h"

#include <algorithm>
#include <cmath>

namespace valmorine {

int round_half_away(double value) { return static_cast<int>(std::round(value)); }

// A row with alpha 0, 200, 255, 90, 128 gives two runs, x from 1 to 3 and from 4 to 5.
std::vector<PixelRect> opaque_runs(const std::vector<std::uint8_t>& alpha, int width, int height) {
    std::vector<PixelRect> runs;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = alpha.data() + static_cast<std::size_t>(y) * width;
        int x = 0;
        while (x < width) {
            if (row[x] < 128) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && row[x] >= 128) ++x;
            runs.push_back({start, y, x, y + 1});
        }
    }
    return runs;
}

double design_scale(int client_width, int client_height) {
    // The tighter direction decides: 1280 x 700 gives min(0.7, 0.8) = 0.7.
    return std::min(client_height / 1000.0, client_width / 1600.0);
}

PixelRect design_to_client(int left, int top, int width, int height, double scale) {
    const int x = round_half_away(left * scale);
    const int y = round_half_away(top * scale);
    // The size is rounded apart from the position, so controls of equal design size get equal
    // pixel sizes wherever they stand.
    return {x, y, x + round_half_away(width * scale), y + round_half_away(height * scale)};
}

PixelRect skin_to_client(const PixelRect& skin, int client_width, int client_height) {
    const double sx = static_cast<double>(client_width) / skin_width;
    const double sy = static_cast<double>(client_height) / skin_height;
    // Edges are rounded, not sizes: one row's bottom and the next row's top come out equal,
    // leaving no gaps in the outline.
    return {round_half_away(skin.left * sx), round_half_away(skin.top * sy), round_half_away(skin.right * sx),
            round_half_away(skin.bottom * sy)};
}

PixelRect initial_rect_in(const PixelRect& work_area, double dpi_factor) {
    const double work_width = work_area.right - work_area.left;
    const double work_height = work_area.bottom - work_area.top;
    // A 1920 x 1040 work area at factor 1.0 gives 0.8, so 1280 x 800 at (320, 120).
    const double s = std::min(std::min(work_height * 0.96, dpi_factor * 800.0) / 1000.0,
                              std::min(work_width * 0.96, dpi_factor * 1280.0) / 1600.0);
    const int width = static_cast<int>(s * 1600.0);
    const int height = static_cast<int>(s * 1000.0);
    const int left = work_area.left + (static_cast<int>(work_width) - width) / 2;
    const int top = work_area.top + (static_cast<int>(work_height) - height) / 2;
    return {left, top, left + width, top + height};
}

}  // namespace valmorine
