/*
 * Reads the main window of another process into a WindowLayout and lists, as sentences, what is
 * wrong with it. measure_layout does the reading; the checks work on the values handed to them and
 * return an empty list when they find nothing. Controls and outline share the client area's
 * pixels, and the scale worked out from the client size ties these to design units. The text check
 * repeats the painting rules in control_kinds and pieces_of, so those must follow a change in how
 * a control is painted.
 */
#include "window/window_layout.h"

#include <algorithm>
#include <array>
#include <span>
#include <cmath>
#include <regex>
#include <sstream>
#include <string_view>

#include "core/text.h"
#include "skin/gdi_handles.h"
#include "skin/paint_rules.h"
#include "skin/skin_geometry.h"
#include "window/window_driver.h"

namespace valmorine::test {
namespace {

// How the window paints each control: its kind, by identifier.
struct ControlKind {
    int id;
    int kind;
};
// The count in the type must follow the number of entries: too many entries fail to compile, while
// one too few leaves a zero-filled entry, and kind_of(0) would then return 0 instead of -1.
constexpr std::array<ControlKind, 22> control_kinds = {{
    {101, kind_button},       {102, kind_play},         {103, kind_button},     {104, kind_bar_button},
    {105, kind_bar_button},   {106, kind_button},       {107, kind_bar_button}, {108, kind_bar_button},
    {109, kind_title_button}, {110, kind_title_button}, {201, kind_server},     {202, kind_versions},
    {203, kind_phase},        {204, kind_body},         {205, kind_secondary},  {206, kind_step},
    {207, kind_secondary},    {208, kind_secondary},    {209, kind_panel_text}, {210, kind_panel_text},
    {211, kind_panel_note},   {212, kind_secondary},
}};

// Returns -1 for an identifier outside the table. text_faults tests for a negative result before
// it calls pieces_of, so the kinds themselves must not be negative.
int kind_of(int id) {
    for (const ControlKind& entry : control_kinds) {
        if (entry.id == id) return entry.kind;
    }
    return -1;
}

std::string describe(const ControlPlace& control) {
    return "control " + std::to_string(control.id) + " (\"" + utf16_to_utf8(control.text) + "\")";
}

std::string describe(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

// One text as the window paints it: in a box of the control, one line or wrapped.
struct Piece {
    std::wstring text;
    int font;
    RECT box;
    bool wrapped;
};

// Measures texts in the window's own fonts, at a scale.
class TextMeter {
public:
    explicit TextMeter(double scale) : dc_(CreateCompatibleDC(nullptr)) {
        for (std::size_t i = 0; i < font_specs.size(); ++i) {
            const FontSpec& spec = font_specs[i];
            pixel_heights_[i] = round_half_away(spec.design_height * scale);
            // A negative height asks GDI for the height of the characters, without the internal
            // leading that a positive one would include: design height 20 at scale 1.5 is passed
            // as -30.
            fonts_[i].reset(CreateFontW(-pixel_heights_[i], 0, 0, 0, spec.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH,
                                        spec.face));
        }
    }

    // The size the text takes when drawn as the piece says. The lines are counted in the face
    // this system has; their height is the real face's where this system lacks it (Wine
    // replaces "Segoe UI" with a face of smaller lines, which would hide a cut last line).
    SIZE needed(const Piece& piece) const {
        // The font has to be in the DC before the calls below, as both DrawTextW and
        // GetTextMetricsW measure with the one selected there.
        SelectedObject selected(dc_.get(), fonts_[piece.font].get());
        // Only the width of the box goes in. DT_CALCRECT extends the bottom to hold wrapped lines,
        // or moves the right edge to the end of a single line.
        RECT r{0, 0, piece.box.right - piece.box.left, 0};
        // DT_NOPREFIX measures an ampersand as a character of its own instead of as the mark of an
        // underlined letter.
        const UINT flags = DT_CALCRECT | DT_NOPREFIX | (piece.wrapped ? DT_WORDBREAK | DT_EDITCONTROL : DT_SINGLELINE);
        DrawTextW(dc_.get(), piece.text.c_str(), static_cast<int>(piece.text.size()), &r, flags);
        SIZE size{r.right - r.left, r.bottom - r.top};
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc_.get(), &metrics);
        if (std::wstring_view(font_specs[piece.font].face) == L"Segoe UI" && metrics.tmHeight > 0) {
            // Adding half a line rounds to the nearest count: 38 px in lines of 18 gives (38 + 9)
            // / 18 = 2. With real lines of 20 px the height becomes 40; the larger value is kept,
            // so the correction never shrinks a text.
            const long lines = std::max<long>(1, (size.cy + metrics.tmHeight / 2) / metrics.tmHeight);
            size.cy = std::max<long>(size.cy, lines * segoe_ui_line_height(pixel_heights_[piece.font]));
        }
        return size;
    }

private:
    std::array<int, font_specs.size()> pixel_heights_{};
    UniqueMemoryDc dc_;
    std::array<UniqueGdiObject, font_specs.size()> fonts_;
};

// The texts a control paints, and where, as the painted controls lay them out.
std::vector<Piece> pieces_of(const ControlPlace& control, double s) {
    const int width = control.rect.right - control.rect.left;
    const int height = control.rect.bottom - control.rect.top;
    const int kind = kind_of(control.id);
    auto at = [](double design, double scale) { return round_half_away(design * scale); };
    if (control.button) {
        // A button with a glyph gives up 35 design units at its left, 70 px at scale 2, so its
        // text has that much less room.
        const bool glyph = button_glyph(kind, control.id) != 0;
        const int font = kind == kind_play ? 3 : kind == kind_title_button ? 2 : 1;
        return {{control.text, font, RECT{glyph ? at(35, s) : 0, 0, width, height}, false}};
    }
    switch (kind) {
        case kind_server: {
            // Once connected, the control is measured with this fixed sentence instead of its own
            // text.
            const std::wstring shown =
                server_connected(control.text) ? L"Serveur de mises \u00e0 jour connect\u00e9" : control.text;
            return {{shown, 1, RECT{at(28, s), 0, width, height}, true}};
        }
        case kind_versions: {
            const VersionRows rows = version_rows(control.text);
            std::vector<Piece> pieces;
            for (int row = 0; row < 2; ++row) {
                const int top = at(35 * row, s), bottom = at(35 * row + 30, s);
                // Label first, value second: text_faults takes the pieces in such pairs. The
                // label's box ends at 208 and the value's begins at 205, so texts that fit their
                // boxes can still touch, and text_faults compares them again.
                pieces.push_back({row == 0 ? L"Version install\u00e9e" : L"Version disponible", 1,
                                  RECT{0, top, at(208, s), bottom}, false});
                pieces.push_back(
                    {row == 0 ? rows.installed : rows.available, 1, RECT{at(205, s), top, width, bottom}, false});
            }
            return pieces;
        }
        case kind_phase: {
            const PhaseParts parts = phase_parts(control.text);
            if (!parts.has_right) return {{control.text, 1, RECT{0, 0, width, height}, false}};
            // The right part takes the last 70 design units and the left one stops 75 before the
            // edge, which keeps 5 between them. In a control 600 px wide at scale 2 they cover 460
            // to 600 and 0 to 450.
            return {{parts.right, 1, RECT{width - at(70, s), 0, width, height}, false},
                    {parts.left, 1, RECT{0, 0, width - at(75, s), height}, false}};
        }
        case kind_secondary: return {{control.text, 1, RECT{0, 0, width, height}, false}};
        case kind_step: return {{control.text, 1, RECT{0, 0, width, height}, true}};
        // Body and panel texts come here. Font 0 is only a start for the panel texts, for which
        // text_faults tries the fonts of their own lists.
        default: return {{control.text, 0, RECT{0, 0, width, height}, true}};
    }
}

// Adds the rectangles one by one to an empty region. A layout without outline therefore gives an
// empty region, and placement_faults must not test controls against it, or they would all seem
// cut.
UniqueGdiObject outline_region(const WindowLayout& layout) {
    UniqueGdiObject region(CreateRectRgn(0, 0, 0, 0));
    for (const RECT& r : layout.outline) {
        UniqueGdiObject piece(CreateRectRgn(r.left, r.top, r.right, r.bottom));
        CombineRgn(static_cast<HRGN>(region.get()), static_cast<HRGN>(region.get()), static_cast<HRGN>(piece.get()),
                   RGN_OR);
    }
    return region;
}

// The parameter is the address of measure_layout's vector. TRUE asks for the next window; FALSE
// would end the enumeration early.
BOOL CALLBACK collect_control(HWND child, LPARAM parameter) {
    auto* found = reinterpret_cast<std::vector<HWND>*>(parameter);
    found->push_back(child);
    return TRUE;
}

}  // namespace

double WindowLayout::scale() const { return design_scale(client.cx, client.cy); }

// Takes rectangles in screen pixels and shifts them to the client's corner. The values are read
// one after another, so the window must not move or change size meanwhile.
WindowLayout measure_layout(HWND window) {
    WindowLayout layout;
    GetWindowRect(window, &layout.window);
    RECT client{};
    GetClientRect(window, &client);
    layout.client = {client.right, client.bottom};
    POINT origin{0, 0};
    ClientToScreen(window, &origin);

    // The region is given relative to the window's corner, the controls to the client's.
    UniqueGdiObject region(CreateRectRgn(0, 0, 0, 0));
    // A window without a region gives ERROR, and the outline stays empty; placement_faults reports
    // that.
    if (GetWindowRgn(window, static_cast<HRGN>(region.get())) != ERROR) {
        // With the window's left edge at 100 and the client's at 108, the shift is -8, and a
        // region that began at 8 begins at 0 afterwards.
        OffsetRgn(static_cast<HRGN>(region.get()), layout.window.left - origin.x, layout.window.top - origin.y);
        const DWORD size = GetRegionData(static_cast<HRGN>(region.get()), 0, nullptr);
        std::vector<std::byte> bytes(size);
        auto* data = reinterpret_cast<RGNDATA*>(bytes.data());
        if (size != 0 && GetRegionData(static_cast<HRGN>(region.get()), size, data) == size) {
            const RECT* rects = reinterpret_cast<const RECT*>(data->Buffer);
            layout.outline.assign(rects, rects + data->rdh.nCount);
        }
    }

    std::vector<HWND> children;
    EnumChildWindows(window, collect_control, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        // EnumChildWindows also descends into children of children, which are not controls of this
        // window itself.
        if (GetParent(child) != window) continue;
        ControlPlace control;
        control.id = GetDlgCtrlID(child);
        wchar_t class_name[64] = {};
        GetClassNameW(child, class_name, 64);
        control.button = lstrcmpiW(class_name, L"Button") == 0;
        GetWindowRect(child, &control.rect);
        OffsetRect(&control.rect, -origin.x, -origin.y);
        // IsWindowVisible also asks the parents, so while the main window is hidden all its
        // controls count as hidden.
        control.visible = IsWindowVisible(child) != FALSE;
        control.text = window_text(child);
        layout.controls.push_back(control);
    }
    return layout;
}

std::vector<std::string> placement_faults(const WindowLayout& layout) {
    std::vector<std::string> faults;
    const RECT client{0, 0, layout.client.cx, layout.client.cy};
    if (layout.outline.empty()) faults.push_back("the window has no outline region");
    UniqueGdiObject outline = outline_region(layout);
    for (std::size_t i = 0; i < layout.controls.size(); ++i) {
        const ControlPlace& control = layout.controls[i];
        const RECT& r = control.rect;
        if (!control.visible) faults.push_back(describe(control) + " is hidden");
        if (r.right <= r.left || r.bottom <= r.top) faults.push_back(describe(control) + " is empty: " + describe(r));
        // A control wholly inside the client area equals its intersection with it; where they
        // share nothing, IntersectRect sets zeros.
        RECT inside{};
        IntersectRect(&inside, &r, &client);
        if (!EqualRect(&inside, &r)) {
            faults.push_back(describe(control) + " at " + describe(r) + " leaves the client area " + describe(client));
        }
        if (!layout.outline.empty()) {
            UniqueGdiObject box(CreateRectRgn(r.left, r.top, r.right, r.bottom));
            UniqueGdiObject outside(CreateRectRgn(0, 0, 0, 0));
            // What is left of the box once the outline is taken away must be nothing. This finds a
            // control in a cut-off corner, which the client rectangle alone would accept.
            const int left_over = CombineRgn(static_cast<HRGN>(outside.get()), static_cast<HRGN>(box.get()),
                                             static_cast<HRGN>(outline.get()), RGN_DIFF);
            if (left_over != NULLREGION) {
                RECT cut{};
                GetRgnBox(static_cast<HRGN>(outside.get()), &cut);
                faults.push_back(describe(control) + " at " + describe(r) + " is cut by the window's outline at " +
                                 describe(cut));
            }
        }
        // Starting after i names each pair once. Edges that only touch do not overlap: 0 to 10 and
        // 10 to 20 share no pixel.
        for (std::size_t j = i + 1; j < layout.controls.size(); ++j) {
            RECT common{};
            if (IntersectRect(&common, &r, &layout.controls[j].rect)) {
                faults.push_back(describe(control) + " at " + describe(r) + " overlaps " +
                                 describe(layout.controls[j]) + " at " + describe(layout.controls[j].rect));
            }
        }
    }
    return faults;
}

std::vector<std::string> text_faults(const WindowLayout& layout) {
    std::vector<std::string> faults;
    const double s = layout.scale();
    const TextMeter meter(s);
    for (const ControlPlace& control : layout.controls) {
        if (control.id == 0) continue;  // the progress bar paints no text
        // Without a known kind, pieces_of would fall to its default and measure by the wrong
        // rules, so the control is reported and passed over.
        if (kind_of(control.id) < 0) {
            faults.push_back(describe(control) + " is not a control of the main window");
            continue;
        }
        const std::vector<Piece> pieces = pieces_of(control, s);
        // A copy, because the font is changed below while the original pieces are read again for
        // the versions.
        for (Piece piece : pieces) {
            if (piece.text.empty()) continue;
            const SIZE has{piece.box.right - piece.box.left, piece.box.bottom - piece.box.top};
            SIZE need = meter.needed(piece);
            // A panel text is painted in the largest of its fonts that holds it.
            const int kind = control.button ? -1 : kind_of(control.id);
            if (kind == kind_panel_text || kind == kind_panel_note) {
                const std::span<const int> sizes = kind == kind_panel_text ? std::span<const int>(panel_text_fonts)
                                                                           : std::span<const int>(panel_note_fonts);
                // The first font that fits ends the search, so the lists must go from large to
                // small. When none fits, the fault gives the size in the last font tried.
                for (const int font : sizes) {
                    piece.font = font;
                    need = meter.needed(piece);
                    if (need.cx <= has.cx && need.cy <= has.cy) break;
                }
            }
            if (need.cx > has.cx || need.cy > has.cy) {
                faults.push_back(describe(control) + ": \"" + utf16_to_utf8(piece.text) + "\" needs " +
                                 std::to_string(need.cx) + " x " + std::to_string(need.cy) + " px in a box of " +
                                 std::to_string(has.cx) + " x " + std::to_string(has.cy));
            }
        }
        // The versions: each label, from the left, must end before its value, right-aligned, begins.
        if (!control.button && kind_of(control.id) == kind_versions) {
            const int width = control.rect.right - control.rect.left;
            // Even indexes are labels and odd ones values. In a width of 300 px a value of 120
            // begins at 180, so a label of 179 passes and one of 180 is a fault.
            for (std::size_t row = 0; row + 1 < pieces.size(); row += 2) {
                const int label = meter.needed(pieces[row]).cx;
                const int value = pieces[row + 1].text.empty() ? 0 : meter.needed(pieces[row + 1]).cx;
                if (label >= width - value) {
                    faults.push_back(describe(control) + ": \"" + utf16_to_utf8(pieces[row].text) +
                                     "\" runs into its value \"" + utf16_to_utf8(pieces[row + 1].text) + "\"");
                }
            }
        }
    }
    return faults;
}

std::vector<std::string> art_faults(const WindowLayout& layout, const std::string& draw_skin_text) {
    // The art's names of the controls that have an identifier.
    static constexpr std::pair<std::string_view, int> names[] = {
        {"minimise", 109}, {"close", 110},    {"server", 201},    {"versions", 202},     {"phase", 203},
        {"files", 204},    {"network", 205},  {"step", 206},      {"verify", 101},       {"cancel", 103},
        {"patcher", 207},  {"update", 106},   {"play", 102},      {"hint", 208},         {"news", 209},
        {"events", 210},   {"status", 211},   {"folder", 104},    {"logs", 105},         {"settings", 108},
        {"site", 107},     {"installation", 212},
    };
    std::vector<std::string> faults;
    const double s = layout.scale();
    // Matches an entry such as "play": (10, 20, 30, 40), anywhere in the text: lower-case letters,
    // then four whole numbers without sign, spaced exactly like this.
    const std::regex entry(R"re("([a-z]+)": \((\d+), (\d+), (\d+), (\d+)\))re");
    std::size_t compared = 0;
    for (auto it = std::sregex_iterator(draw_skin_text.begin(), draw_skin_text.end(), entry);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const auto named = std::find_if(std::begin(names), std::end(names), [&](const auto& n) { return n.first == m[1].str(); });
        if (named == std::end(names)) continue;
        const auto control = std::find_if(layout.controls.begin(), layout.controls.end(),
                                          [&](const ControlPlace& c) { return c.id == named->second; });
        if (control == layout.controls.end()) {
            faults.push_back("the art frames \"" + m[1].str() + "\", which the window does not have");
            continue;
        }
        // Counted only when the control exists, so a missing one also leads to the fault after the
        // loop.
        ++compared;
        const PixelRect frame = design_to_client(std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]), s);
        const RECT& r = control->rect;
        if (std::abs(r.left - frame.left) > 1 || std::abs(r.top - frame.top) > 1 || std::abs(r.right - frame.right) > 1 ||
            std::abs(r.bottom - frame.bottom) > 1) {
            faults.push_back(describe(*control) + " lies at " + describe(r) + ", its frame in the art at " +
                             describe(RECT{frame.left, frame.top, frame.right, frame.bottom}));
        }
    }
    // Guards against a script whose format has changed: with no match at all, the loop would find
    // no fault. A name left out or listed twice also makes the count differ.
    if (compared != std::size(names)) faults.push_back("the art's table of controls was not read whole");
    return faults;
}

std::vector<std::string> scaling_faults(const WindowLayout& reference, const WindowLayout& scaled) {
    std::vector<std::string> faults;
    const double a = reference.scale(), b = scaled.scale();
    // Each side is within half a pixel of its design value times the scale.
    const double tolerance = 0.5 / a + 0.5 / b + 1e-9;
    // The loop below walks only the controls of scaled, so one that only reference has shows up
    // through this count.
    if (reference.controls.size() != scaled.controls.size()) {
        faults.push_back(std::to_string(reference.controls.size()) + " controls against " +
                         std::to_string(scaled.controls.size()));
    }
    for (const ControlPlace& control : scaled.controls) {
        const auto match = std::find_if(reference.controls.begin(), reference.controls.end(),
                                        [&](const ControlPlace& other) { return other.id == control.id; });
        if (match == reference.controls.end()) {
            faults.push_back("control " + std::to_string(control.id) + " is missing at the reference scale");
            continue;
        }
        const RECT& r = match->rect;
        const RECT& q = control.rect;
        const std::array<std::pair<const char*, std::pair<long, long>>, 4> sides = {{
            {"left", {r.left, q.left}},
            {"top", {r.top, q.top}},
            {"width", {r.right - r.left, q.right - q.left}},
            {"height", {r.bottom - r.top, q.bottom - q.top}},
        }};
        for (const auto& [name, values] : sides) {
            const double was = values.first / a, is = values.second / b;
            // At scales 1 and 2 the tolerance is 0.5 + 0.25 = 0.75 design units, plus a trifle for
            // floating-point error. A left edge of 10 against 21 compares 10 with 10.5 and passes;
            // against 22 it compares 10 with 11 and is a fault.
            if (std::abs(was - is) > tolerance) {
                std::ostringstream fault;
                fault << "control " << control.id << ": " << name << " is " << values.second << " px at scale " << b
                      << " (" << is << " design units), against " << values.first << " px at scale " << a << " (" << was
                      << ")";
                faults.push_back(fault.str());
            }
        }
    }
    return faults;
}

// Visibility is left out as well. A button is written as 1, another control as 0, as in: control
// 102 1 10 20 110 60.
std::string layout_text(const WindowLayout& layout) {
    std::ostringstream out;
    out << "window " << layout.window.left << ' ' << layout.window.top << ' ' << layout.window.right << ' '
        << layout.window.bottom << '\n';
    out << "client " << layout.client.cx << ' ' << layout.client.cy << '\n';
    for (const ControlPlace& control : layout.controls) {
        out << "control " << control.id << ' ' << control.button << ' ' << control.rect.left << ' ' << control.rect.top
            << ' ' << control.rect.right << ' ' << control.rect.bottom << '\n';
    }
    return out.str();
}

// Reads word by word and passes over words it does not know. The result serves scaling_faults and
// art_faults, which compare rectangles by identifier; placement_faults would report the outline as
// missing.
WindowLayout parse_layout_text(const std::string& text) {
    WindowLayout layout;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "window") {
            in >> layout.window.left >> layout.window.top >> layout.window.right >> layout.window.bottom;
        } else if (word == "client") {
            in >> layout.client.cx >> layout.client.cy;
        } else if (word == "control") {
            ControlPlace control;
            in >> control.id >> control.button >> control.rect.left >> control.rect.top >> control.rect.right >>
                control.rect.bottom;
            // The text does not carry visibility, so a control that was hidden comes back as
            // shown.
            control.visible = true;
            layout.controls.push_back(control);
        }
    }
    return layout;
}

}  // namespace valmorine::test
