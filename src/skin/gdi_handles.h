// Owners of the GDI and GDI+ resources the window and its skin draw with.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <algorithm>
// GDI+'s headers use min and max unqualified; the build defines NOMINMAX.
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <memory>

#include "core/handles.h"

namespace valmorine {

namespace handle_traits {

struct GdiObject {
    using handle_type = HGDIOBJ;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::DeleteObject(h); }
};

// Memory device contexts (CreateCompatibleDC).
struct MemoryDc {
    using handle_type = HDC;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::DeleteDC(h); }
};

// Movable global memory not yet handed to a stream that frees it.
struct GlobalMemory {
    using handle_type = HGLOBAL;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::GlobalFree(h); }
};

// A started GDI+ (its token), shut down when the owner ends.
struct GdiplusToken {
    using handle_type = ULONG_PTR;
    static handle_type invalid() noexcept { return 0; }
    static void close(handle_type h) noexcept { Gdiplus::GdiplusShutdown(h); }
};

}  // namespace handle_traits

using UniqueGdiObject = UniqueResource<handle_traits::GdiObject>;
using UniqueMemoryDc = UniqueResource<handle_traits::MemoryDc>;
using UniqueGlobal = UniqueResource<handle_traits::GlobalMemory>;
using UniqueGdiplus = UniqueResource<handle_traits::GdiplusToken>;

// COM interfaces (streams): released when the pointer ends.
struct ComRelease {
    void operator()(IUnknown* object) const noexcept { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease>;

// An object selected into a device context: the one it replaced is selected again at the end.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), old_(::SelectObject(dc, object)) {}
    ~SelectedObject() {
        if (old_ != nullptr && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// BeginPaint and its EndPaint.
class PaintSession {
public:
    explicit PaintSession(HWND window) noexcept : window_(window) { dc_ = ::BeginPaint(window, &paint_); }
    ~PaintSession() { ::EndPaint(window_, &paint_); }
    PaintSession(const PaintSession&) = delete;
    PaintSession& operator=(const PaintSession&) = delete;
    HDC dc() const noexcept { return dc_; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_ = nullptr;
};

// The device context of a window, from GetDC.
class WindowDc {
public:
    explicit WindowDc(HWND window) noexcept : window_(window), dc_(::GetDC(window)) {}
    ~WindowDc() {
        if (dc_ != nullptr) ::ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const noexcept { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

}  // namespace valmorine
