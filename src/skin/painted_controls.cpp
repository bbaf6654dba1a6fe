// How each control of the skinned window paints itself over the skin.
#include "skin/skin.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "skin/common_controls.h"
#include "skin/paint_rules.h"

namespace valmorine {
namespace {

// Text colours by role: light for ordinary text, muted for labels, notes and disabled glyphs,
// attention_colour for the step text while attention_ is set, gold for glyphs and title texts,
// dimmed for disabled captions.
constexpr COLORREF light = RGB(0xEE, 0xE8, 0xD5);
constexpr COLORREF muted = RGB(0xA8, 0xB3, 0xA6);
constexpr COLORREF attention_colour = RGB(0xFF, 0xBA, 0x64);
constexpr COLORREF gold = RGB(0xE9, 0xBF, 0x65);
constexpr COLORREF dimmed = RGB(0x73, 0x7B, 0x71);

// A COLORREF keeps red in its low byte while GDI+ packs alpha, red, green, blue, so the channels
// are passed one by one rather than as a number.
Gdiplus::Color with_alpha(int alpha, COLORREF colour) {
    return Gdiplus::Color(static_cast<BYTE>(alpha), GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

enum class Layout { centred, centred_ellipsis, left, left_ellipsis, right, right_ellipsis, wrapped };

// DT_VCENTER works only together with DT_SINGLELINE, so wrapped text starts at the top of its box
// instead. DT_NOPREFIX keeps an ampersand in the text from turning into an underline.
// DT_EDITCONTROL leaves out a last line that would be only partly visible.
UINT layout_flags(Layout layout) {
    constexpr UINT line = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    switch (layout) {
        case Layout::centred: return line | DT_CENTER;
        case Layout::centred_ellipsis: return line | DT_CENTER | DT_END_ELLIPSIS;
        case Layout::left: return line | DT_LEFT;
        case Layout::left_ellipsis: return line | DT_LEFT | DT_END_ELLIPSIS;
        case Layout::right: return line | DT_RIGHT;
        case Layout::right_ellipsis: return line | DT_RIGHT | DT_END_ELLIPSIS;
        case Layout::wrapped: return DT_WORDBREAK | DT_EDITCONTROL | DT_END_ELLIPSIS | DT_NOPREFIX;
    }
    return line;
}

// The font is put back when the function ends, but the transparent mode and the text colour stay
// set in the device context, so each call sets its own. Transparent mode keeps the skin visible
// behind the letters.
void draw_text(HDC dc, const std::wstring& text, RECT box, HGDIOBJ font, COLORREF colour, Layout layout) {
    SelectedObject selected(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, layout_flags(layout));
}

// Whether the text, wrapped in the box's width, holds in its height in this font.
bool holds(HDC dc, const std::wstring& text, const RECT& box, HGDIOBJ font, int pixel_height) {
    SelectedObject selected(dc, font);
    RECT needed{0, 0, box.right - box.left, 0};
    // DT_CALCRECT draws nothing: it extends the bottom of the rectangle to the wrapped height, and
    // widens it when a single word is longer than the line. The flags that affect wrapping must
    // match those of Layout::wrapped, or the measure would not describe what is drawn later.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    long height = needed.bottom - needed.top;
    if (metrics.tmHeight > 0) {
        // Recovers the number of lines from the measured height, rounded to the nearest, then
        // reserves at least Segoe UI's height for them. With lines of 20 pixels and a measured
        // height of 40 there are 2 lines; at a character height of 20 they need 2 x 27 = 54
        // pixels, so 54 is compared with the box.
        const long lines = std::max<long>(1, (height + metrics.tmHeight / 2) / metrics.tmHeight);
        height = std::max(height, lines * segoe_ui_line_height(pixel_height));
    }
    // The width test rejects a font in which one unbreakable word sticks out of the box, even if
    // the height is enough.
    return needed.right - needed.left <= box.right - box.left && height <= box.bottom - box.top;
}

// Goes through GDI+ because a plain GDI brush has no alpha and would hide the skin beneath.
void fill(HDC dc, const RECT& box, int alpha, COLORREF colour) {
    Gdiplus::Graphics graphics(dc);
    Gdiplus::SolidBrush brush(with_alpha(alpha, colour));
    graphics.FillRectangle(&brush, static_cast<INT>(box.left), static_cast<INT>(box.top),
                           static_cast<INT>(box.right - box.left), static_cast<INT>(box.bottom - box.top));
}

}  // namespace

// The glyph font's characters; where the font is missing, the same pictures as shapes, so that
// every button keeps a recognisable sign.
void Skin::draw_glyph(HDC dc, wchar_t glyph, const RECT& box, COLORREF colour) {
    if (glyph_font_present_) {
        const wchar_t text[2] = {glyph, 0};
        draw_text(dc, text, box, fonts_[4].get(), colour, Layout::centred);
        return;
    }
    Gdiplus::Graphics g(dc);
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    // The shapes are laid out around the centre of the box in multiples of r, so they follow the
    // scale. At scale 1 the picture is 20 pixels wide, r is 10 and the stroke 2; the stroke never
    // gets thinner than 1.5 pixels.
    const float size = static_cast<float>(20.0 * scale_);
    const float cx = (box.left + box.right) / 2.0f;
    const float cy = (box.top + box.bottom) / 2.0f;
    const float r = size / 2.0f;
    const float stroke = std::max(1.5f, size / 10.0f);
    Gdiplus::Color c = with_alpha(255, colour);
    Gdiplus::SolidBrush brush(c);
    Gdiplus::Pen pen(c, stroke);
    pen.SetLineJoin(Gdiplus::LineJoinRound);
    pen.SetStartCap(Gdiplus::LineCapRound);
    pen.SetEndCap(Gdiplus::LineCapRound);
    switch (glyph) {
        case 0xE768: {  // play
            const Gdiplus::PointF points[] = {{cx - r * 0.6f, cy - r}, {cx + r, cy}, {cx - r * 0.6f, cy + r}};
            g.FillPolygon(&brush, points, 3);
            break;
        }
        case 0xE711:  // cancel
            g.DrawLine(&pen, cx - r * 0.7f, cy - r * 0.7f, cx + r * 0.7f, cy + r * 0.7f);
            g.DrawLine(&pen, cx + r * 0.7f, cy - r * 0.7f, cx - r * 0.7f, cy + r * 0.7f);
            break;
        case 0xE90F:  // repair: a wrench
            // GDI+ angles are in degrees, clockwise from the right; the 250 degree sweep leaves
            // the ring open as the jaw.
            g.DrawArc(&pen, cx, cy - r, r, r, 100.0f, 250.0f);
            g.DrawLine(&pen, cx + r * 0.2f, cy - r * 0.2f, cx - r * 0.8f, cy + r * 0.8f);
            break;
        case 0xE8B7: {  // folder
            const Gdiplus::PointF points[] = {{cx - r, cy - r * 0.7f},  {cx - r * 0.2f, cy - r * 0.7f},
                                              {cx, cy - r * 0.45f},     {cx + r, cy - r * 0.45f},
                                              {cx + r, cy + r * 0.75f}, {cx - r, cy + r * 0.75f}};
            g.DrawPolygon(&pen, points, 6);
            g.DrawLine(&pen, cx - r, cy - r * 0.15f, cx + r, cy - r * 0.15f);
            break;
        }
        case 0xE8A5: {  // document
            const Gdiplus::PointF points[] = {{cx - r * 0.7f, cy - r},
                                              {cx + r * 0.3f, cy - r},
                                              {cx + r * 0.7f, cy - r * 0.6f},
                                              {cx + r * 0.7f, cy + r},
                                              {cx - r * 0.7f, cy + r}};
            g.DrawPolygon(&pen, points, 5);
            g.DrawLine(&pen, cx - r * 0.35f, cy, cx + r * 0.35f, cy);
            g.DrawLine(&pen, cx - r * 0.35f, cy + r * 0.45f, cx + r * 0.35f, cy + r * 0.45f);
            break;
        }
        case 0xE72C: {  // refresh: an arc with its arrow head
            // The arc starts at -60 degrees and turns 300 degrees clockwise, which leaves a gap of
            // 60 degrees at the top.
            g.DrawArc(&pen, cx - r * 0.8f, cy - r * 0.8f, r * 1.6f, r * 1.6f, -60.0f, 300.0f);
            // The same -60 degrees in radians, since std::cos does not take degrees: the head sits
            // on the start of the arc. With r = 10 that is 4 pixels right of the centre and about
            // 7 above it. Changing the start angle or the 0.8 radius above means changing them
            // here too.
            const float ax = cx + r * 0.8f * std::cos(-1.047f), ay = cy + r * 0.8f * std::sin(-1.047f);
            const Gdiplus::PointF head[] = {
                {ax - r * 0.5f, ay - r * 0.1f}, {ax + r * 0.15f, ay - r * 0.5f}, {ax + r * 0.25f, ay + r * 0.3f}};
            g.FillPolygon(&brush, head, 3);
            break;
        }
        case 0xE774:  // globe
            g.DrawEllipse(&pen, cx - r, cy - r, 2 * r, 2 * r);
            g.DrawEllipse(&pen, cx - r * 0.45f, cy - r, r * 0.9f, 2 * r);
            g.DrawLine(&pen, cx - r, cy, cx + r, cy);
            break;
        case 0xE713: {  // settings: a gear
            // Eight teeth, 45 degrees apart. They begin at 0.55 r, just inside the ring of 0.6 r
            // drawn next, so that no gap shows between tooth and ring.
            for (int tooth = 0; tooth < 8; ++tooth) {
                const float a = tooth * 3.14159265f / 4.0f;
                g.DrawLine(&pen, cx + std::cos(a) * r * 0.55f, cy + std::sin(a) * r * 0.55f, cx + std::cos(a) * r,
                           cy + std::sin(a) * r);
            }
            g.DrawEllipse(&pen, cx - r * 0.6f, cy - r * 0.6f, r * 1.2f, r * 1.2f);
            g.DrawEllipse(&pen, cx - r * 0.2f, cy - r * 0.2f, r * 0.4f, r * 0.4f);
            break;
        }
        default: break;
    }
}

// Paints one owner-drawn control, and returns false without drawing when the window is not one of
// the skin's controls. The background comes first because everything after it is either
// translucent or drawn with a transparent text background; without it the previous text would show
// through the new one.
bool Skin::paint_control(const DRAWITEMSTRUCT& item) {
    Control* control = find(item.hwndItem);
    if (control == nullptr) return false;
    paint_background(item.hDC, item.hwndItem);
    const int length = GetWindowTextLengthW(item.hwndItem);
    // One character more than the length, for the terminator that GetWindowTextW writes. The
    // resize then keeps only the characters really copied, as the reported length may be larger
    // than the text; an empty or failed read leaves an empty string.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(item.hwndItem, text.data(), length + 1)));
    if (item.CtlType == ODT_BUTTON) {
        paint_button(item, *control, text);
    } else {
        paint_static(item, *control, text);
    }
    return true;
}

// Draws from back to front: the state's fill, the glyph, the caption, then the focus rectangle.
// The hover state comes from control_procedure through the control, because the item state used
// here carries only disabled, pressed and focused.
void Skin::paint_button(const DRAWITEMSTRUCT& item, const Control& control, const std::wstring& text) {
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool focused = (item.itemState & ODS_FOCUS) != 0;
    const RECT whole = item.rcItem;
    const int height = whole.bottom - whole.top;
    const ButtonFill backdrop = button_fill(control.kind, disabled, control.hover, pressed);
    if (backdrop.alpha != 0) {
        fill(item.hDC, whole, backdrop.alpha, backdrop.shade ? RGB(0x04, 0x0D, 0x0A) : RGB(0xFF, 0xD4, 0x73));
    }
    const int id = GetDlgCtrlID(item.hwndItem);
    if (control.kind == kind_play) {
        // The glyph is centred in the first 96 design pixels, and the caption in what remains
        // after the first 35. The glyph box starts at 0, 0, which relies on the item rectangle
        // starting at the control's own corner.
        draw_glyph(item.hDC, button_glyph(control.kind, id), RECT{0, 0, round_half_away(96 * scale_), height},
                   disabled ? RGB(0x41, 0x4B, 0x3F) : RGB(0x0A, 0x2F, 0x1F));
        RECT caption = whole;
        caption.left += round_half_away(35 * scale_);
        draw_text(item.hDC, text, caption, fonts_[3].get(), disabled ? RGB(0x6A, 0x71, 0x64) : RGB(0x08, 0x26, 0x19),
                  Layout::centred);
    } else {
        RECT caption = whole;
        // A button without a glyph gets 0 here and its caption is centred over the whole width.
        // With one, the caption gives up 35 design pixels on the left, 70 at scale 2.
        if (const wchar_t glyph = button_glyph(control.kind, id)) {
            draw_glyph(item.hDC, glyph, RECT{0, 0, round_half_away(38 * scale_), height}, disabled ? muted : gold);
            caption.left += round_half_away(35 * scale_);
        }
        draw_text(item.hDC, text, caption, fonts_[control.kind == kind_title_button ? 2 : 1].get(),
                  disabled ? dimmed : light, Layout::centred_ellipsis);
    }
    if (focused) {
        // DrawFocusRect inverts the pixels it covers, so a second call at the same place would
        // erase the rectangle. It is drawn once per paint, over the freshly painted background and
        // caption.
        RECT focus = whole;
        const int inset = round_half_away(5 * scale_);
        InflateRect(&focus, -inset, -inset);
        DrawFocusRect(item.hDC, &focus);
    }
}

// Server and versions have a layout of their own and return early. The other kinds share box and
// shown, which a phase text with a right-hand value narrows before the switch draws the rest.
void Skin::paint_static(const DRAWITEMSTRUCT& item, const Control& control, const std::wstring& text) {
    RECT box = item.rcItem;
    HDC dc = item.hDC;
    if (control.kind == kind_server) {
        const bool connected = server_connected(text);
        {
            // The inner block ends the Graphics before draw_text uses GDI on the same device
            // context, so that the two never draw on it at once.
            Gdiplus::Graphics g(dc);
            g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
            Gdiplus::SolidBrush dot(connected ? Gdiplus::Color(255, 0x3C, 0xE3, 0x6B)
                                              : Gdiplus::Color(255, 0xDE, 0xA7, 0x46));
            // At scale 1 the dot covers 2 to 14 across and 14 to 26 down, and the text starts at
            // 28, clear of it.
            const int d = round_half_away(12 * scale_);
            g.FillEllipse(&dot, round_half_away(2 * scale_), round_half_away(14 * scale_), d, d);
        }
        box.left += round_half_away(28 * scale_);
        // A connected server shows this fixed wording whatever the rest of its line says; any
        // other text is shown as received.
        draw_text(dc, connected ? L"Serveur de mises \u00e0 jour connect\u00e9" : text, box, fonts_[1].get(), light,
                  Layout::wrapped);
        return;
    }
    if (control.kind == kind_versions) {
        const VersionRows rows = version_rows(text);
        for (int row = 0; row < 2; ++row) {
            // Rows are 35 design pixels apart and 30 high: 0 to 30, then 35 to 65 at scale 1. Each
            // edge is scaled from its design value rather than from the previous row, so rounding
            // does not add up.
            const int top = round_half_away(35 * row * scale_);
            const int bottom = round_half_away((35 * row + 30) * scale_);
            draw_text(dc, row == 0 ? L"Version install\u00e9e" : L"Version disponible",
                      RECT{0, top, round_half_away(208 * scale_), bottom}, fonts_[1].get(), muted, Layout::left);
            // The value's box begins 3 design pixels inside the label's box; the label is aligned
            // left and the value right, and a value too long for its box ends in an ellipsis.
            draw_text(dc, row == 0 ? rows.installed : rows.available,
                      RECT{round_half_away(205 * scale_), top, box.right, bottom}, fonts_[1].get(), light,
                      Layout::right_ellipsis);
        }
        return;
    }
    std::wstring shown = text;
    if (control.kind == kind_phase) {
        const PhaseParts parts = phase_parts(text);
        if (parts.has_right) {
            // The value takes the last 70 design pixels and the words stop 75 before the edge,
            // which leaves a gap of 5. In a box ending at 400, at scale 1, the value spans 330 to
            // 400 and the words end at 325. A tab with nothing after it still reserves this room.
            draw_text(dc, parts.right, RECT{box.right - round_half_away(70 * scale_), box.top, box.right, box.bottom},
                      fonts_[1].get(), light, Layout::right);
            shown = parts.left;
            box.right -= round_half_away(75 * scale_);
        }
    }
    switch (control.kind) {
        case kind_secondary: draw_text(dc, shown, box, fonts_[1].get(), muted, Layout::left_ellipsis); break;
        case kind_step:
            draw_text(dc, shown, box, fonts_[1].get(), attention_ ? attention_colour : light, Layout::wrapped);
            break;
        case kind_phase: draw_text(dc, shown, box, fonts_[1].get(), light, Layout::left_ellipsis); break;
        case kind_title_button: draw_text(dc, shown, box, fonts_[2].get(), gold, Layout::wrapped); break;
        case kind_panel_text:
        case kind_panel_note: {
            const std::span<const int> sizes =
                control.kind == kind_panel_text ? std::span<const int>(panel_text_fonts) : std::span<const int>(panel_note_fonts);
            // Starts from the smallest font, which stays chosen when the loop finds none that
            // holds the text. The loop stops at the first that does, so the font lists must stay
            // ordered from largest to smallest.
            int chosen = sizes.back();
            for (const int font : sizes) {
                // The entries index both fonts_ and font_specs, so the two must keep the same
                // order. The scaled design height gives the line height estimate in holds its size
                // in pixels.
                if (holds(dc, shown, box, fonts_[font].get(), round_half_away(font_specs[font].design_height * scale_))) {
                    chosen = font;
                    break;
                }
            }
            draw_text(dc, shown, box, fonts_[chosen].get(), control.kind == kind_panel_text ? light : muted,
                      Layout::wrapped);
            break;
        }
        default: draw_text(dc, shown, box, fonts_[0].get(), light, Layout::wrapped); break;
    }
}

void Skin::paint_progress(HWND bar) {
    // Must run while WM_PAINT is being handled: BeginPaint marks the area as painted, and without
    // it Windows would keep sending WM_PAINT.
    PaintSession paint(bar);
    paint_background(paint.dc(), bar);
    RECT client{};
    GetClientRect(bar, &client);
    const int position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    PBRANGE range{};
    // The structure receives both limits; the FALSE only selects which of them is the return
    // value, unused here.
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    const int filled = progress_fill_width(client.right, position, range.iLow, range.iHigh);
    // An empty bar shows the background alone.
    if (filled < 1) return;
    Gdiplus::Graphics g(paint.dc());
    // The gradient runs down the full height of the bar, not along its length, so its colours stay
    // put as the bar fills. At least 1 is used for the height because GDI+ cannot build a gradient
    // between two identical points.
    Gdiplus::LinearGradientBrush gradient(Gdiplus::Point(0, 0), Gdiplus::Point(0, std::max<LONG>(client.bottom, 1)),
                                          Gdiplus::Color(255, 0xFF, 0xE6, 0x90), Gdiplus::Color(255, 0xC1, 0x77, 0x15));
    g.FillRectangle(&gradient, 0, 0, filled, static_cast<INT>(client.bottom));
}

// Subclass procedure shared by the skinned controls. Progress bars are painted here, while the
// others only have their hover state tracked and are repainted through paint_control. The
// reference is the Skin itself, so it must outlive the subclassing of its windows. Apart from the
// handled paint and erase messages, everything goes on to the control's own procedure.
LRESULT CALLBACK Skin::control_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                         DWORD_PTR reference) {
    auto* skin = reinterpret_cast<Skin*>(reference);
    Control* control = skin->find(window);
    if (control != nullptr && control->progress && message == WM_PAINT) {
        skin->paint_progress(window);
        return 0;
    }
    if (control != nullptr && !control->progress) {
        // Only the first move after entering passes this test; later moves change nothing and
        // cause no repaint.
        if (message == WM_MOUSEMOVE && !control->hover) {
            control->hover = true;
            // Windows sends WM_MOUSELEAVE only on request, and once per request. Asking again at
            // each entry is what lets the highlight go out when the pointer leaves.
            TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
            TrackMouseEvent(&track);
            InvalidateRect(window, nullptr, FALSE);
        } else if (message == WM_MOUSELEAVE) {
            control->hover = false;
            InvalidateRect(window, nullptr, FALSE);
        }
    }
    // Claims the erasing as done. The painting covers the background itself, and an erase before
    // it would show as flicker.
    if (message == WM_ERASEBKGND) return 1;
    // A subclass must be removed before its window is gone, and this is the last message the
    // window receives. The procedure and the id 1 together identify the subclass, so they must
    // match those it was installed with. The message is still passed on below.
    if (message == WM_NCDESTROY) remove_window_subclass(window, &Skin::control_procedure, 1);
    return def_subclass_proc(window, message, wparam, lparam);
}

}  // namespace valmorine
