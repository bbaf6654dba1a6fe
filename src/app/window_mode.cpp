/*
 * Sets up DPI awareness and the progress control, builds the MainWindow, then registers its class,
 * creates the window and pumps messages until WM_QUIT. The window procedure is a plain function
 * pointer, so the object travels to it as the creation parameter of CreateWindowExW. The inner
 * block sets the order of teardown through scope. A failed registration, creation or message
 * retrieval leaves as an exception, so a return of 0 means a normal quit.
 */
#include "app/window_mode.h"

#include <commctrl.h>

#include <exception>

#include "app/main_window.h"
#include "core/error.h"
#include "skin/common_controls.h"
#include "skin/skin.h"

namespace valmorine {

int run_window(HINSTANCE instance, int show, const std::filesystem::path& installation, const Config& config,
               std::uint32_t readiness_token) {
    enable_per_monitor_dpi();
    init_common_controls(ICC_PROGRESS_CLASS);

    // Destroyed after the class is unregistered: its destructor waits for the worker and games.
    MainWindow main_window(instance, installation, config, readiness_token);
    {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = &MainWindow::procedure;
        window_class.hInstance = instance;
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = main_window_class;
        if (RegisterClassExW(&window_class) == 0) throw Error("Creation de classe fenetre impossible");
        ClassRegistration registration(main_window_class, instance);

        const PixelRect place = initial_window_rect();
        HWND window = CreateWindowExW(0, main_window_class, main_window_title,
                                      WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, place.left, place.top,
                                      place.right - place.left, place.bottom - place.top, nullptr, nullptr, instance,
                                      &main_window);
        if (window == nullptr) {
            // An exception recorded while the window was being created is rethrown with its own
            // text; the general message is for a refusal that recorded none.
            if (main_window.creation_failure()) std::rethrow_exception(main_window.creation_failure());
            throw Error("Creation de fenetre impossible");
        }
        ShowWindow(window, show);
        UpdateWindow(window);

        MSG message{};
        for (;;) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == 0) break;
            // An error is -1, which a plain truth test would take for a message.
            if (got == -1) throw Error("Boucle de messages interrompue");
            // Gives Tab, arrow and Enter keys their dialog meaning among the controls; a message
            // handled here must not be dispatched a second time.
            if (!IsDialogMessageW(window, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }
    return 0;
}

}  // namespace valmorine
