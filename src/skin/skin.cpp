#include "skin/skin.h"

#include <commctrl.h>

#include <cstring>

#include "core/error.h"
#include "skin/common_controls.h"

namespace valmorine {
namespace {

// Must equal the face of font_specs[4]; create_fonts compares the two to learn whether the glyph
// font is really there.
constexpr wchar_t glyph_face[] = L"Segoe MDL2 Assets";

}  // namespace

// The function is looked up at run time because a direct import would keep the program from
// starting where user32 lacks it.
void enable_per_monitor_dpi() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return;
    auto set_context =
        reinterpret_cast<SetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    // Per-monitor aware, version 2; an older system keeps its default.
    if (set_context != nullptr) set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
}

// Without GetDpiForSystem the factor stays 1.0; 144 DPI gives 144 / 96 = 1.5.
PixelRect initial_window_rect() {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    double dpi = 1.0;
    using GetDpi = UINT(WINAPI*)();
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        auto get_dpi = reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
        if (get_dpi != nullptr) dpi = get_dpi() / 96.0;
    }
    return initial_rect_in({work.left, work.top, work.right, work.bottom}, dpi);
}

DecodedImage decode_png(const void* bytes, std::size_t size) {
    // CreateStreamOnHGlobal needs a movable block, which has to be locked to get an address for
    // the copy.
    UniqueGlobal memory(GlobalAlloc(GMEM_MOVEABLE, size));
    if (!memory) throw Error("Memoire graphique indisponible");
    void* locked = GlobalLock(memory.get());
    if (locked == nullptr) throw Error("Memoire graphique inaccessible");
    std::memcpy(locked, bytes, size);
    GlobalUnlock(memory.get());
    IStream* raw_stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory.get(), TRUE, &raw_stream)) || raw_stream == nullptr) {
        throw Error("Ressource graphique illisible");
    }
    memory.release();  // the stream frees the block now
    DecodedImage image;
    // The stream is stored before decoding, so a throw below releases it as well.
    image.stream.reset(raw_stream);
    image.bitmap.reset(Gdiplus::Bitmap::FromStream(raw_stream));
    // FromStream can return an object that carries an error status, so a non-null pointer alone
    // proves nothing.
    if (!image.bitmap || image.bitmap->GetLastStatus() != Gdiplus::Ok) {
        throw Error("Image Valmorine invalide");
    }
    return image;
}

// The result has no padding between rows: pixel (x, y) is at y * width + x, the layout opaque_runs
// expects.
std::vector<std::uint8_t> image_alpha(Gdiplus::Bitmap& bitmap) {
    const int width = static_cast<int>(bitmap.GetWidth());
    const int height = static_cast<int>(bitmap.GetHeight());
    Gdiplus::Rect all(0, 0, width, height);
    Gdiplus::BitmapData data{};
    // Asking for 32bppARGB makes GDI+ convert whatever pixel format the PNG had.
    if (bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) {
        throw Error("Contour graphique inaccessible");
    }
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Stride can be negative for a bottom-up bitmap, so the row offset is computed as a signed
        // value.
        const auto* row = static_cast<const std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        // A 32bppARGB pixel lies in memory as blue, green, red, alpha, hence byte 3 of each four.
        for (int x = 0; x < width; ++x) alpha[static_cast<std::size_t>(y) * width + x] = row[x * 4 + 3];
    }
    bitmap.UnlockBits(&data);
    return alpha;
}

// GDI does not delete a bitmap that is still selected into a device context, so the original
// object goes back in first. A second call finds everything null and does nothing.
void Skin::BackBuffer::reset() noexcept {
    if (dc && replaced != nullptr) SelectObject(dc.get(), replaced);
    replaced = nullptr;
    bitmap.reset();
    dc.reset();
}

// This body runs before the members are destroyed, so the GDI+ bitmap goes while gdiplus_ still
// keeps GDI+ running.
Skin::~Skin() {
    back_.reset();
    image_ = {};
}

void Skin::load(HWND window, HINSTANCE instance) {
    window_ = window;
    instance_ = instance;

    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        throw Error("Initialisation graphique du patcher impossible");
    }
    // Handed over at once, so that a throw further down still shuts GDI+ down.
    gdiplus_.reset(token);

    // Type 10 is RT_RCDATA. A failure at any of these steps ends in a null pointer or a zero size,
    // caught by the one check below. The bytes belong to the module and are not freed here.
    HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(skin_resource_id), MAKEINTRESOURCEW(10));
    HGLOBAL loaded = found != nullptr ? LoadResource(instance, found) : nullptr;
    const DWORD size = found != nullptr ? SizeofResource(instance, found) : 0;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr || size == 0) throw Error("Habillage Valmorine absent de l'executable");
    image_ = decode_png(bytes, size);

    build_region_rectangles();

    tooltip_.reset(CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, instance, nullptr));
    // Setting a maximum width also lets the tooltip break long texts into several lines. A missing
    // tooltip window is tolerated here and in add_control.
    if (tooltip_) SendMessageW(tooltip_.get(), TTM_SETMAXTIPWIDTH, 0, 600);
    layout();
}

void Skin::build_region_rectangles() {
    region_ = opaque_runs(image_alpha(*image_.bitmap), static_cast<int>(image_.bitmap->GetWidth()),
                          static_cast<int>(image_.bitmap->GetHeight()));
}

HWND Skin::add_control(int identifier, const std::wstring& text, int left, int top, int width, int height, int kind,
                       bool button) {
    // Texts take the mouse (SS_NOTIFY) so that the tooltip, which shows a cut text whole, sees it.
    const DWORD style = button ? (WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW)
                               : (WS_CHILD | WS_VISIBLE | SS_OWNERDRAW | SS_NOTIFY);
    HWND control = CreateWindowExW(0, button ? L"BUTTON" : L"STATIC", text.c_str(), style, 0, 0, 1, 1, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(identifier)), instance_, nullptr);
    if (control == nullptr) throw Error("Creation d'un controle du patcher impossible");
    controls_.push_back({control, left, top, left + width, top + height, kind, false, false});
    if (button) set_window_subclass(control, &Skin::control_procedure, 1, reinterpret_cast<DWORD_PTR>(this));
    if (tooltip_) {
        TTTOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(control);
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(tooltip_.get(), TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return control;
}

HWND Skin::add_progress_bar(int left, int top, int width, int height) {
    HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"Progression", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, window_, nullptr,
                               instance_, nullptr);
    if (bar == nullptr) throw Error("Creation d'un controle du patcher impossible");
    remove_visual_style(bar);
    SetWindowLongPtrW(bar, GWL_STYLE, GetWindowLongPtrW(bar, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_BORDER));
    SetWindowLongPtrW(bar, GWL_EXSTYLE, GetWindowLongPtrW(bar, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CLIENTEDGE));
    controls_.push_back({bar, left, top, left + width, top + height, 0, false, true});
    set_window_subclass(bar, &Skin::control_procedure, 1, reinterpret_cast<DWORD_PTR>(this));
    return bar;
}

void Skin::create_fonts() {
    for (std::size_t i = 0; i < font_specs.size(); ++i) {
        const FontSpec& spec = font_specs[i];
        fonts_[i].reset(CreateFontW(-round_half_away(spec.design_height * scale_), 0, 0, 0, spec.weight, FALSE, FALSE,
                                    FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                    DEFAULT_PITCH, spec.face));
    }
    // Where the glyph font is missing (Wine has none), the glyphs are drawn as shapes.
    glyph_font_present_ = false;
    // CreateFontW succeeds even for a face that is not installed, and GDI substitutes another. The
    // face name read back from the device context shows which one was really chosen.
    if (back_.dc && fonts_[4]) {
        SelectedObject selected(back_.dc.get(), fonts_[4].get());
        wchar_t face[LF_FACESIZE] = {};
        GetTextFaceW(back_.dc.get(), LF_FACESIZE, face);
        glyph_font_present_ = std::wcscmp(face, glyph_face) == 0;
    }
}

void Skin::layout() {
    if (window_ == nullptr || !image_.bitmap) return;
    RECT client{};
    GetClientRect(window_, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    // A minimised window has an empty client area; the previous layout is kept for its return.
    if (width < 1 || height < 1) return;
    client_width_ = width;
    client_height_ = height;
    scale_ = design_scale(width, height);

    // CombineRgn needs an existing destination region, so the union starts from an empty one.
    UniqueGdiObject outline(CreateRectRgn(0, 0, 0, 0));
    for (const PixelRect& run : region_) {
        const PixelRect r = skin_to_client(run, width, height);
        UniqueGdiObject piece(CreateRectRgn(r.left, r.top, r.right, r.bottom));
        CombineRgn(static_cast<HRGN>(outline.get()), static_cast<HRGN>(outline.get()), static_cast<HRGN>(piece.get()),
                   RGN_OR);
    }
    // The window owns the region once it is set.
    if (SetWindowRgn(window_, static_cast<HRGN>(outline.get()), TRUE) != 0) outline.release();

    back_.reset();
    {
        WindowDc screen(window_);
        back_.dc.reset(CreateCompatibleDC(screen.get()));
        // Made from the window's context, not the new memory one: that still holds a 1 x 1
        // monochrome bitmap and would yield a monochrome buffer.
        back_.bitmap.reset(CreateCompatibleBitmap(screen.get(), width, height));
    }
    if (back_.dc && back_.bitmap) {
        back_.replaced = SelectObject(back_.dc.get(), back_.bitmap.get());
        Gdiplus::Graphics graphics(back_.dc.get());
        // Opaque black is what remains under the transparent parts of the image.
        graphics.Clear(Gdiplus::Color(255, 0, 0, 0));
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        // Edge pixels are sampled from a mirrored image, not from black.
        Gdiplus::ImageAttributes edges;
        edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
        graphics.DrawImage(image_.bitmap.get(), Gdiplus::Rect(0, 0, width, height), 0, 0,
                           static_cast<INT>(image_.bitmap->GetWidth()), static_cast<INT>(image_.bitmap->GetHeight()),
                           Gdiplus::UnitPixel, &edges);
    }

    create_fonts();
    for (const Control& control : controls_) {
        const PixelRect r = design_to_client(control.left, control.top, control.right - control.left,
                                             control.bottom - control.top, scale_);
        SetWindowPos(control.window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOACTIVATE | SWP_NOZORDER);
        // create_fonts has just deleted the previous fonts, so each control must be given the new
        // handle.
        SendMessageW(control.window, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_[0].get()), FALSE);
    }
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// The back buffer has the client area's size, so no stretching is needed. A control whose corner
// maps to (100, 40) in the window copies from (100, 40) in the buffer. Before a back buffer
// exists, nothing is drawn.
void Skin::paint_background(HDC dc, HWND control) const {
    if (!back_.dc) return;
    if (control == nullptr) {
        BitBlt(dc, 0, 0, client_width_, client_height_, back_.dc.get(), 0, 0, SRCCOPY);
        return;
    }
    RECT client{};
    GetClientRect(control, &client);
    POINT origin{0, 0};
    MapWindowPoints(control, window_, &origin, 1);
    BitBlt(dc, 0, 0, client.right, client.bottom, back_.dc.get(), origin.x, origin.y, SRCCOPY);
}

void Skin::set_attention(bool attention) {
    attention_ = attention;
    for (const Control& control : controls_) {
        // FALSE skips erasing the background before the repaint, which would flicker.
        if (control.kind == 2 && !control.progress) InvalidateRect(control.window, nullptr, FALSE);
    }
}

bool Skin::handle_notify(const NMHDR& header) {
    if (header.code != TTN_GETDISPINFOW) return false;
    // The header is the first member of the larger structure, and the answer is written into that
    // same structure.
    auto& info = reinterpret_cast<NMTTDISPINFOW&>(const_cast<NMHDR&>(header));
    HWND control = reinterpret_cast<HWND>(header.idFrom);
    const int length = GetWindowTextLengthW(control);
    // The text lives in a member because the tooltip reads the pointer after this call returns.
    // One extra unit holds the terminator.
    tooltip_text_.assign(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(control, tooltip_text_.data(), length + 1);
    info.lpszText = tooltip_text_.data();
    return true;
}

// The pointer leads into controls_, so adding a control may invalidate it. A window that is not in
// the list gives null.
Skin::Control* Skin::find(HWND window) {
    for (Control& control : controls_) {
        if (control.window == window) return &control;
    }
    return nullptr;
}

}  // namespace valmorine
