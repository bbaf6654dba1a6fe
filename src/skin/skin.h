// The skinned look of the main window: the image from the executable's resources, the outline
// it gives the window, the back buffer every paint copies from, the five fonts, the painted
// controls laid over the art and their tooltips. Everything here runs on the window thread.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "skin/gdi_handles.h"
#include "skin/skin_geometry.h"

namespace valmorine {

// The resource that holds the skin PNG (type RCDATA).
inline constexpr int skin_resource_id = 41000;

// Makes the process per-monitor DPI aware where the system can; before any window exists.
void enable_per_monitor_dpi();

// The main window's first rectangle, in screen pixels, in the primary monitor's work area.
PixelRect initial_window_rect();

// The skin PNG decoded by GDI+ (which must be started), or throws "Image Valmorine invalide".
// The stream stays owned with the bitmap: GDI+ reads from it for the bitmap's whole life.
struct DecodedImage {
    ComPtr<IStream> stream;
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
};
DecodedImage decode_png(const void* bytes, std::size_t size);

// The alpha of every pixel of a decoded image, row after row.
std::vector<std::uint8_t> image_alpha(Gdiplus::Bitmap& bitmap);

class Skin {
public:
    Skin() = default;
    ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    // Loads the image, derives the outline, creates the tooltip window and lays out.
    void load(HWND window, HINSTANCE instance);

    // A painted child: a button or a static text, placed in design units by every layout.
    HWND add_control(int identifier, const std::wstring& text, int left, int top, int width, int height, int kind,
                     bool button);
    // The progress bar, painted here instead of by its theme.
    HWND add_progress_bar(int left, int top, int width, int height);

    // Rescales the outline, the back buffer, the fonts and every control to the client size.
    void layout();

    // Copies the skin behind `control` (the whole window when null) into `dc`.
    void paint_background(HDC dc, HWND control = nullptr) const;

    void set_attention(bool attention);

    // Answers the tooltip's request for a control's text; false for other notifications.
    bool handle_notify(const NMHDR& header);

    // Paints a control of the list for WM_DRAWITEM; false when the control is not one of them.
    bool paint_control(const DRAWITEMSTRUCT& item);

    double scale() const { return scale_; }
    bool glyph_font_present() const { return glyph_font_present_; }

private:
    struct Control {
        HWND window = nullptr;
        int left = 0, top = 0, right = 0, bottom = 0;
        int kind = 0;
        bool hover = false;
        bool progress = false;
    };
    // The memory device context and the bitmap selected into it.
    struct BackBuffer {
        UniqueMemoryDc dc;
        UniqueGdiObject bitmap;
        HGDIOBJ replaced = nullptr;
        void reset() noexcept;
        ~BackBuffer() { reset(); }
    };

    static LRESULT CALLBACK control_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                              DWORD_PTR skin);
    Control* find(HWND window);
    void build_region_rectangles();
    void create_fonts();
    void paint_button(const DRAWITEMSTRUCT& item, const Control& control, const std::wstring& text);
    void paint_static(const DRAWITEMSTRUCT& item, const Control& control, const std::wstring& text);
    void paint_progress(HWND bar);
    void draw_glyph(HDC dc, wchar_t glyph, const RECT& box, COLORREF colour);

    HWND window_ = nullptr;
    HINSTANCE instance_ = nullptr;
    UniqueWindow tooltip_;
    UniqueGdiplus gdiplus_;  // shut down last: everything below is GDI+'s
    DecodedImage image_;
    BackBuffer back_;
    std::array<UniqueGdiObject, font_specs.size()> fonts_;
    std::vector<Control> controls_;
    std::wstring tooltip_text_;
    double scale_ = 1.0;
    int client_width_ = 0;
    int client_height_ = 0;
    bool attention_ = false;
    bool glyph_font_present_ = false;
    std::vector<PixelRect> region_;
};

}  // namespace valmorine
