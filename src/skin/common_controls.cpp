#include "skin/common_controls.h"

#include <uxtheme.h>

#include "core/error.h"
#include "core/handles.h"

namespace valmorine {
namespace {

// Never from the installation folder, which the release writes: comctl32 comes from the
// activation context of the application manifest (common controls 6), which the loader
// consults before any folder, and uxtheme from the system folder.
UniqueModule load_system_library(const wchar_t* name) {
    UniqueModule library(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!library) throw Error("Composants Windows introuvables");
    return library;
}

template <typename Function>
Function function_of(const UniqueModule& library, const char* name) {
    auto* const found = reinterpret_cast<void*>(GetProcAddress(library.get(), name));
    if (found == nullptr) throw Error("Composants Windows introuvables");
    return reinterpret_cast<Function>(found);
}

struct Libraries {
    Libraries()
        : comctl32(load_system_library(L"comctl32.dll")),
          uxtheme(load_system_library(L"uxtheme.dll")),
          init(function_of<decltype(&::InitCommonControlsEx)>(comctl32, "InitCommonControlsEx")),
          set_subclass(function_of<decltype(&::SetWindowSubclass)>(comctl32, "SetWindowSubclass")),
          remove_subclass(function_of<decltype(&::RemoveWindowSubclass)>(comctl32, "RemoveWindowSubclass")),
          def_subclass(function_of<decltype(&::DefSubclassProc)>(comctl32, "DefSubclassProc")),
          set_theme(function_of<decltype(&::SetWindowTheme)>(uxtheme, "SetWindowTheme")) {}

    UniqueModule comctl32;
    UniqueModule uxtheme;
    decltype(&::InitCommonControlsEx) init;
    decltype(&::SetWindowSubclass) set_subclass;
    decltype(&::RemoveWindowSubclass) remove_subclass;
    decltype(&::DefSubclassProc) def_subclass;
    decltype(&::SetWindowTheme) set_theme;
};

// Loaded once, on the window's thread, before its first control; kept to the end of the
// process, as imported libraries are.
const Libraries& libraries() {
    static const Libraries loaded;
    return loaded;
}

}  // namespace

void init_common_controls(DWORD classes) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), classes};
    libraries().init(&controls);
}

BOOL set_window_subclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id, DWORD_PTR data) {
    return libraries().set_subclass(window, procedure, id, data);
}

BOOL remove_window_subclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id) {
    return libraries().remove_subclass(window, procedure, id);
}

LRESULT def_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return libraries().def_subclass(window, message, wparam, lparam);
}

void remove_visual_style(HWND control) { libraries().set_theme(control, L"", L""); }

}  // namespace valmorine
