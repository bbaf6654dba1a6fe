// The common controls (comctl32) and the visual styles (uxtheme), loaded when the window mode
// first needs them. Imported, both would load in every run, the headless modes' too, and under
// Wine their loading starts the desktop process: a tenth of a second of each headless run.
#pragma once

#include <windows.h>

#include <commctrl.h>

namespace valmorine {

// Loads both libraries, then registers the given classes. Throws Error when a library or one
// of its functions cannot be found. The other functions below load them too on first use.
void init_common_controls(DWORD classes);

BOOL set_window_subclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id, DWORD_PTR data);
BOOL remove_window_subclass(HWND window, SUBCLASSPROC procedure, UINT_PTR id);
LRESULT def_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Turns the visual style off for one control, which is then painted the classic way.
void remove_visual_style(HWND control);

}  // namespace valmorine
