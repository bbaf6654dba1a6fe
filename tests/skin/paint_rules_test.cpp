/*
 * Pins the rules that turn control states and label text into what is painted, using plain values
 * and no window. A button's fill and glyph are chosen from its kind, with the state deciding the
 * fill and the identifier the glyph. The text rules look for a marker, such as a word, a line
 * feed, a colon or a tab. The progress rule maps a position within a range to a width in pixels.
 */
#include "skin/paint_rules.h"

#include <gtest/gtest.h>

namespace valmorine {
namespace {

// Disabled wins over the other states: the second row sets all three and still expects 115,
// whereas 55 is the pressed value for the same kind.
TEST(PaintRules, ButtonFillsByState) {
    const struct {
        int kind;
        bool disabled, hovered, pressed;
        bool shade;
        int alpha;
    } cases[] = {
        {kind_play, true, false, false, true, 175},
        {kind_button, true, true, true, true, 115},
        {kind_bar_button, false, true, false, false, 26},
        {kind_button, false, false, true, false, 55},  // pressed without hover
        {kind_button, false, true, true, false, 55},
        {kind_title_button, false, false, false, false, 0},
    };
    for (const auto& c : cases) {
        const ButtonFill fill = button_fill(c.kind, c.disabled, c.hovered, c.pressed);
        EXPECT_EQ(fill.alpha, c.alpha) << c.kind << c.disabled << c.hovered << c.pressed;
        // At alpha 0 the fill is invisible, so either value of shade is accepted.
        if (c.alpha != 0) {
            EXPECT_EQ(fill.shade, c.shade);
        }
    }
}

TEST(PaintRules, GlyphsByKindThenIdentifier) {
    EXPECT_EQ(button_glyph(kind_play, 0), 0xE768);
    EXPECT_EQ(button_glyph(kind_button, 101), 0xE90F);
    EXPECT_EQ(button_glyph(kind_button, 103), 0xE711);
    EXPECT_EQ(button_glyph(kind_bar_button, 104), 0xE8B7);
    EXPECT_EQ(button_glyph(kind_bar_button, 105), 0xE8A5);
    EXPECT_EQ(button_glyph(kind_button, 106), 0xE72C);
    EXPECT_EQ(button_glyph(kind_bar_button, 107), 0xE774);
    EXPECT_EQ(button_glyph(kind_bar_button, 108), 0xE713);
    EXPECT_EQ(button_glyph(kind_title_button, 109), 0);
    EXPECT_EQ(button_glyph(kind_title_button, 110), 0);
}

TEST(PaintRules, ServerConnectedOnlyWithTheLowerCaseWord) {
    EXPECT_TRUE(server_connected(L"Serveur de mises \u00e0 jour : connect\u00e9, manifeste v\u00e9rifi\u00e9"));
    EXPECT_FALSE(server_connected(L"Serveur : Connect\u00e9"));
    EXPECT_FALSE(server_connected(L"Serveur de mises \u00e0 jour : connexion en cours\u2026"));
    // The accented ending counts too: the bare stem is refused.
    EXPECT_FALSE(server_connected(L"connect"));
}

TEST(PaintRules, VersionRowsSplitAtTheFirstLineFeedAndColon) {
    VersionRows rows = version_rows(L"Install\u00e9e : r1\nDisponible : r2");
    EXPECT_EQ(rows.installed, L" r1");
    EXPECT_EQ(rows.available, L" r2");
    rows = version_rows(L"Install\u00e9e : r1");
    EXPECT_EQ(rows.installed, L" r1");
    EXPECT_EQ(rows.available, L"");
    // Without a colon the whole line is kept; after the first colon, a later one stays in the
    // text.
    rows = version_rows(L"sans deux-points\nA : b : c");
    EXPECT_EQ(rows.installed, L"sans deux-points");
    EXPECT_EQ(rows.available, L" b : c");
}

TEST(PaintRules, PhaseSplitsAtTheFirstTab) {
    PhaseParts parts = phase_parts(L"V\u00e9rification en cours\t\u2014");
    EXPECT_TRUE(parts.has_right);
    EXPECT_EQ(parts.left, L"V\u00e9rification en cours");
    EXPECT_EQ(parts.right, L"\u2014");
    parts = phase_parts(L"Op\u00e9ration interrompue");
    EXPECT_FALSE(parts.has_right);
    EXPECT_EQ(parts.left, L"Op\u00e9ration interrompue");
}

TEST(PaintRules, ProgressFill) {
    EXPECT_EQ(progress_fill_width(365, 1000, 0, 1000), 365);
    // 365 * 500 / 1000 is 182.5, and the half pixel is dropped.
    EXPECT_EQ(progress_fill_width(365, 500, 0, 1000), 182);
    EXPECT_EQ(progress_fill_width(365, 0, 0, 1000), 0);
    EXPECT_EQ(progress_fill_width(365, 5, 10, 10), 0);    // high not above low
    EXPECT_EQ(progress_fill_width(365, -5, 0, 1000), 0);  // below the low
    EXPECT_EQ(progress_fill_width(365, 2000, 0, 1000), 365);
}

}  // namespace
}  // namespace valmorine
