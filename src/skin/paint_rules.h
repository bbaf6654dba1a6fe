// What a painted control shows, decided apart from the drawing: fills, glyphs, and how the
// status, versions and phase texts are split.
#pragma once

#include <string>
#include <string_view>

namespace valmorine {

// Kinds of painted controls.
enum ControlKind : int {
    kind_body = 0,
    kind_secondary = 1,
    kind_step = 2,
    kind_server = 3,
    kind_versions = 4,
    kind_phase = 5,
    kind_button = 6,
    kind_play = 7,
    kind_bar_button = 8,
    kind_title_button = 9,
    // The news, events and status texts: wrapped, in the largest of panel_text_fonts that
    // holds the whole text (the launcher content's values have up to 180 bytes).
    kind_panel_text = 10,
    kind_panel_note = 11,
};

// The fonts (indexes of font_specs) a panel text tries, largest first; the last one is used
// when none holds the text, which then ends in an ellipsis and shows whole in its tooltip.
inline constexpr int panel_text_fonts[] = {0, 1, 5};
inline constexpr int panel_note_fonts[] = {1, 5};

// The height of a line of Segoe UI at this character height in pixels: its ascent of 2210 and
// descent of 514 font units per 2048, each rounded to whole pixels as GDI reports them. Where
// a system substitutes another face of smaller lines, texts are still fitted to the real one.
long segoe_ui_line_height(int pixels);

// The alpha of a button's background fill; 0 when there is none. Disabled buttons are shaded,
// hovered or pressed ones highlighted.
struct ButtonFill {
    bool shade = false;  // shade colour, else highlight colour
    int alpha = 0;
};
ButtonFill button_fill(int kind, bool disabled, bool hovered, bool pressed);

// The glyph of a button (a "Segoe MDL2 Assets" character), 0 when it has none.
wchar_t button_glyph(int kind, int identifier);

// A server line counts as connected when it is at least 8 characters long and holds
// "connecté" written in lower case.
bool server_connected(std::wstring_view text);

// The two rows of the versions control: the text's lines around its first line feed, each
// reduced to the part after its first colon (the whole line when it has none).
struct VersionRows {
    std::wstring installed;
    std::wstring available;
};
VersionRows version_rows(std::wstring_view text);

// A phase text: the words before the first tab, and the right-hand value after it.
struct PhaseParts {
    std::wstring left;
    std::wstring right;
    bool has_right = false;
};
PhaseParts phase_parts(std::wstring_view text);

// The filled width of a progress bar of `width` pixels.
int progress_fill_width(int width, int position, int low, int high);

}  // namespace valmorine
