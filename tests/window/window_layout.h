// The main window's layout as another process sees it: where the window and each of its
// controls sit, the window's outline, and the texts the controls show; and the checks that
// nothing is clipped or overlaps, that every text fits the place it is painted in, and that
// two windows of different sizes place their controls alike.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace valmorine::test {

struct ControlPlace {
    int id = 0;  // the progress bar has none
    bool button = false;
    RECT rect{};  // in the main window's client pixels
    bool visible = false;
    std::wstring text;
};

struct WindowLayout {
    RECT window{};  // on the screen
    SIZE client{};
    std::vector<RECT> outline;  // the window's region, in client pixels
    std::vector<ControlPlace> controls;

    // Pixels per design unit of this client area.
    double scale() const;
};

// Reads the window of another process: its rectangles, its region and every child control.
// The calling process must be per-monitor DPI aware, or the rectangles come back scaled.
WindowLayout measure_layout(HWND window);

// Each fault found, as a sentence; none when the layout is sound.
// - every control is shown, inside the client area and inside the window's outline, and no
//   two controls overlap;
std::vector<std::string> placement_faults(const WindowLayout& layout);
// - every text fits the box it is painted in, in the font it is painted with, without an
//   ellipsis (measured with the same fonts, in this process);
std::vector<std::string> text_faults(const WindowLayout& layout);
// - each control of `scaled`, brought back to design units, agrees with the same control of
//   `reference` within what rounding to whole pixels allows at the two scales.
std::vector<std::string> scaling_faults(const WindowLayout& reference, const WindowLayout& scaled);
// - each control lies exactly in the frame the skin's art draws for it (the CONTROLS table of
//   `draw_skin_text`, the script that draws the art), within a pixel of rounding: a text fitted
//   to a larger box than its frame runs past the frame the player sees.
std::vector<std::string> art_faults(const WindowLayout& layout, const std::string& draw_skin_text);

// The rectangles of a layout as text, one line each, and back (texts and outline are not kept).
std::string layout_text(const WindowLayout& layout);
WindowLayout parse_layout_text(const std::string& text);

}  // namespace valmorine::test
