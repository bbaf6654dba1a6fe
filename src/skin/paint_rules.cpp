/*
 * Turns a control's kind, state, text or position into plain values that the painting code then
 * draws. The functions keep no state and touch no window or device context, so they can be called
 * in any order, and the split texts come back as copies that outlive the view passed in.
 */
#include "skin/paint_rules.h"

#include <algorithm>

#include "skin/control_ids.h"

namespace valmorine {

// Disabled is tested first, so a disabled button under the pointer stays shaded, and pressed wins
// over hovered.
ButtonFill button_fill(int kind, bool disabled, bool hovered, bool pressed) {
    if (disabled) return {true, kind == kind_play ? 175 : 115};
    if (pressed) return {false, 55};
    if (hovered) return {false, 26};
    return {};
}

wchar_t button_glyph(int kind, int identifier) {
    if (kind == kind_play) return 0xE768;
    switch (identifier) {
        case id_verify: return 0xE90F;
        case id_cancel: return 0xE711;
        case id_game_folder: return 0xE8B7;
        case id_logs: return 0xE8A5;
        case id_patcher_update: return 0xE72C;
        case id_website: return 0xE774;
        case id_settings: return 0xE713;
        default: return 0;
    }
}

long segoe_ui_line_height(int pixels) {
    // Adding 1024 before dividing by 2048 rounds to the nearest pixel: at 20 pixels the ascent
    // gives 22 and the descent 5, so 27.
    return (pixels * 2210L + 1024) / 2048 + (pixels * 514L + 1024) / 2048;
}

bool server_connected(std::wstring_view text) {
    return text.size() >= 8 && text.find(L"connect\u00e9") != std::wstring_view::npos;
}

namespace {
std::wstring after_colon(std::wstring_view line) {
    const std::size_t colon = line.find(L':');
    return std::wstring(colon == std::wstring_view::npos ? line : line.substr(colon + 1));
}
}  // namespace

VersionRows version_rows(std::wstring_view text) {
    const std::size_t feed = text.find(L'\n');
    if (feed == std::wstring_view::npos) return {after_colon(text), L""};
    return {after_colon(text.substr(0, feed)), after_colon(text.substr(feed + 1))};
}

PhaseParts phase_parts(std::wstring_view text) {
    const std::size_t tab = text.find(L'\t');
    if (tab == std::wstring_view::npos) return {std::wstring(text), L"", false};
    return {std::wstring(text.substr(0, tab)), std::wstring(text.substr(tab + 1)), true};
}

int progress_fill_width(int width, int position, int low, int high) {
    // An empty or reversed range counts as zero, which also avoids a division by zero. With width
    // 200, position 30 in 0 to 100 fills 60 pixels.
    double fraction = high > low ? static_cast<double>(position - low) / (high - low) : 0.0;
    fraction = std::max(0.0, std::min(1.0, fraction));
    return static_cast<int>(width * fraction);
}

}  // namespace valmorine
