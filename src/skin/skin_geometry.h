// The arithmetic of the skinned window: its outline from the skin's alpha, its first size,
// and the design space of 1600 x 1000 units in which every control is placed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace valmorine {

inline constexpr int skin_width = 1585;
inline constexpr int skin_height = 992;
inline constexpr int design_width = 1600;
inline constexpr int design_height = 1000;

// The window's fonts: face, character height in design units, weight. 0: body texts;
// 1: smaller texts and button captions; 2: title-bar captions; 3: the play caption; 4: glyphs;
// 5: the smallest size a panel text takes when it would not fit otherwise.
struct FontSpec {
    const wchar_t* face;
    int design_height;
    int weight;
};
inline constexpr std::array<FontSpec, 6> font_specs = {{
    {L"Segoe UI", 21, 400},
    {L"Segoe UI", 17, 400},
    {L"Georgia", 22, 400},
    {L"Georgia", 56, 700},
    {L"Segoe MDL2 Assets", 25, 400},
    {L"Segoe UI", 14, 400},
}};

struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const PixelRect&) const = default;
};

// Nearest integer, halves away from zero.
int round_half_away(double value);

// One rectangle per maximal run of opaque pixels (alpha 128 or more) of each row, rows from
// the top, runs from the left; `alpha` holds width x height values, row after row.
std::vector<PixelRect> opaque_runs(const std::vector<std::uint8_t>& alpha, int width, int height);

// Pixels per design unit for a client area.
double design_scale(int client_width, int client_height);

// A control rectangle given in design units (left, top, width, height), in client pixels.
PixelRect design_to_client(int left, int top, int width, int height, double scale);

// A region rectangle of the skin, stretched to the client area.
PixelRect skin_to_client(const PixelRect& skin, int client_width, int client_height);

// The window's first rectangle: 16:10, at most 96 % of the work area in either direction,
// 1280 x 800 at 96 DPI when the screen allows it (scaled by `dpi_factor`), centred.
PixelRect initial_rect_in(const PixelRect& work_area, double dpi_factor);

}  // namespace valmorine
