/*
 * Shows the settings in a modal dialog and writes them to disk when the user saves.
 * open_settings_dialog builds the window and its controls, disables the owner and runs a message
 * loop until the dialog is gone. A DialogState on its stack links the loop, the window procedure
 * and save(), so it must outlive the window. save() reads the controls into a copy, checks it,
 * stores it, and then updates the caller's configuration; an error at any of these steps leaves
 * the dialog open for correction.
 */
#include "app/settings_dialog.h"

#include <utility>

#include "app/error_box.h"
#include "core/error.h"
#include "core/handles.h"
#include "core/numbers.h"
#include "core/text.h"
#include "skin/gdi_handles.h"

namespace valmorine {
namespace {

constexpr wchar_t dialog_class[] = L"ValmorineSettings";
enum : int {
    id_url = 201,
    id_key = 202,
    id_site = 203,
    id_development = 204,
    id_host = 205,
    id_port = 206,
    id_tickets = 207
};

// The owner disabled while the dialog is open: enabled again, and brought back to the front, on
// every way out of the dialog, a failure included.
struct DisabledOwnerTraits {
    using handle_type = HWND;
    // Null stands for no owner, so there is nothing to enable again in that case.
    static handle_type invalid() noexcept { return nullptr; }
    // Enabled first, because a disabled window cannot take input once it is in front.
    static void close(handle_type owner) noexcept {
        ::EnableWindow(owner, TRUE);
        ::SetForegroundWindow(owner);
    }
};
using DisabledOwner = UniqueResource<DisabledOwnerTraits>;

// What the procedure needs between messages. It lives in open_settings_dialog, and the window
// keeps a plain pointer to it.
struct DialogState {
    HWND window = nullptr;
    // The settings as they were on opening; save() starts from them, so values without a control
    // are carried over unchanged.
    Config working;
    // Borrowed, and written only after the file has been saved.
    Config* caller = nullptr;
    std::filesystem::path installation;
    bool saved = false;
    // The controls use this font without owning it, so it must last as long as they do.
    UniqueGdiObject font;
};

// Returns a control's text as UTF-8. The buffer takes 2047 characters and the terminator; anything
// longer is cut.
std::string edit_text(HWND dialog, int identifier) {
    wchar_t buffer[2048] = {};
    GetDlgItemTextW(dialog, identifier, buffer, 2048);
    return utf16_to_utf8(buffer);
}

// Works on a copy, so a refused value leaves both the caller's settings and the dialog's starting
// values untouched.
void save(DialogState& state) {
    Config edited = state.working;
    edited.url = edit_text(state.window, id_url);
    edited.public_key = edit_text(state.window, id_key);
    edited.website = edit_text(state.window, id_site);
    edited.auth_host = edit_text(state.window, id_host);
    edited.development = IsDlgButtonChecked(state.window, id_development) == BST_CHECKED;
    edited.server_authorization = IsDlgButtonChecked(state.window, id_tickets) == BST_CHECKED;
    const Config checked = checked_settings(std::move(edited), edit_text(state.window, id_port));
    // Saved before the caller's copy changes: if writing fails, the running configuration still
    // matches the file.
    save_config(checked, state.installation);
    *state.caller = checked;
    // Set before the window is destroyed, since that ends the loop and this flag becomes its
    // result.
    state.saved = true;
    DestroyWindow(state.window);
}

LRESULT CALLBACK dialog_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    // Null for messages that arrive before WM_NCCREATE; those go to the default handling.
    auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state != nullptr && message == WM_COMMAND) {
        const int command = LOWORD(wparam);
        if (command == IDOK) {
            try {
                save(*state);
            } catch (const std::exception& failure) {
                // File-system texts may come in the code page: the box shows them rather than throw.
                MessageBoxW(window, error_box_text(exception_text(failure)).c_str(), L"Param\u00e8tres", MB_ICONERROR);
            }
            return 0;
        }
        if (command == IDCANCEL) {
            DestroyWindow(window);
            return 0;
        }
    }
    // A disabled edit control asks for its colours with this message too, as labels do, hence the
    // exception for the key field.
    if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lparam) != GetDlgItem(window, id_key)) {
        // Labels and check boxes on the dialog's own background; the key stays greyed.
        SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOW));
        // A system brush, which must not be deleted by the caller.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Creates one child control at a fixed left edge and width; callers choose only the vertical
// place. A failure throws, and the guards in open_settings_dialog then take the dialog down.
HWND add(DialogState& state, const wchar_t* kind, const std::wstring& text, DWORD style, int id, int top, int height) {
    HWND control =
        CreateWindowExW(0, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, 22, top, 592, height, state.window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(state.window, GWLP_HINSTANCE)), nullptr);
    if (control == nullptr) throw Error("Creation d'un controle du patcher impossible");
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font.get()), FALSE);
    return control;
}

}  // namespace

Config checked_settings(Config edited, const std::string& port_text) {
    // An empty field means port 0, while "7000" gives 7000. The number is set before the check,
    // which then sees the complete settings.
    edited.auth_port = port_text.empty() ? 0 : stoul32(port_text);
    check_auth_settings(edited);
    return edited;
}

// Returns true when settings were saved, with config updated; after a cancel it returns false and
// config is unchanged.
bool open_settings_dialog(HWND owner, HINSTANCE instance, Config& config, const std::filesystem::path& installation) {
    DialogState state;
    state.working = config;
    state.caller = &config;
    state.installation = installation;
    // The fields must read as UTF-16 before anything is shown.
    const std::wstring url = utf8_to_utf16(config.url), key = utf8_to_utf16(config.public_key),
                       site = utf8_to_utf16(config.website), host = utf8_to_utf16(config.auth_host);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = dialog_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows expects the colour index plus one here, so that index 0 is not mistaken for a null
    // brush: COLOR_WINDOW is 5 and 6 is passed.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = dialog_class;
    if (RegisterClassExW(&window_class) == 0) throw Error("Creation de classe fenetre impossible");
    // Declared before the window's guard and so released after it: a class cannot be unregistered
    // while one of its windows exists.
    ClassRegistration registration(dialog_class, instance);

    // The last argument reaches WM_NCCREATE and ties the window to state before any control
    // exists.
    state.window = CreateWindowExW(0, dialog_class, L"Valmorine \u2014 param\u00e8tres", WS_CAPTION | WS_SYSMENU,
                                   CW_USEDEFAULT, CW_USEDEFAULT, 650, 610, owner, nullptr, instance, &state);
    if (state.window == nullptr) throw Error("Creation de fenetre impossible");
    UniqueWindow dialog(state.window);  // destroyed on a failure below
    // A negative height asks for characters 17 units high, leaving out the internal leading that a
    // positive one would include.
    state.font.reset(CreateFontW(-17, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI"));
    constexpr DWORD edit_style = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
    add(state, L"STATIC", L"URL des mises \u00e0 jour", 0, -1, 18, 24);
    add(state, L"EDIT", url, edit_style, id_url, 46, 30);
    add(state, L"STATIC", L"Cl\u00e9 publique P-256 (export\u00e9e par le Builder)", 0, -1, 91, 24);
    // Disabled so that the key can be seen but not typed over; save() still reads it back from the
    // control.
    EnableWindow(add(state, L"EDIT", key, edit_style, id_key, 119, 30), FALSE);
    add(state, L"STATIC", L"Site Web", 0, -1, 164, 24);
    add(state, L"EDIT", site, edit_style, id_site, 192, 30);
    add(state, L"BUTTON", L"D\u00e9veloppement local : HTTP localhost / 127.0.0.1", BS_AUTOCHECKBOX | WS_TABSTOP,
        id_development, 245, 30);
    add(state, L"STATIC", L"Service auth Metin2 : m\u00eame h\u00f4te que le client", 0, -1, 286, 24);
    add(state, L"EDIT", host, edit_style, id_host, 313, 30);
    add(state, L"STATIC", L"Port TCP auth", 0, -1, 355, 24);
    add(state, L"EDIT", std::to_wstring(config.auth_port), WS_BORDER | WS_TABSTOP | ES_NUMBER, id_port, 382, 30);
    add(state, L"BUTTON", L"Tickets serveur requis (service auth adapt\u00e9 n\u00e9cessaire)",
        BS_AUTOCHECKBOX | WS_TABSTOP, id_tickets, 432, 30);
    // IDOK with the default style lets Enter save; Escape arrives as IDCANCEL through
    // IsDialogMessageW.
    add(state, L"BUTTON", L"Enregistrer et v\u00e9rifier", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 500, 36);
    CheckDlgButton(state.window, id_development, config.development ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(state.window, id_tickets, config.server_authorization ? BST_CHECKED : BST_UNCHECKED);

    // Done after the controls are built, so a failure while building them never leaves the owner
    // disabled.
    EnableWindow(owner, FALSE);
    DisabledOwner disabled_owner(owner);
    ShowWindow(state.window, SW_SHOWNORMAL);
    MSG message{};
    bool quit = false;
    // Ends when save(), a cancel or a close destroys the window. The loop takes messages for the
    // whole thread, so the main window keeps receiving its own.
    while (IsWindow(state.window)) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            // GetMessageW returns 0 for WM_QUIT and -1 for an error; only the first is passed on
            // to the main loop.
            quit = got == 0;
            break;
        }
        // Handles Tab, Enter and Escape for the dialog; a message it has processed must not be
        // dispatched again.
        if (!IsDialogMessageW(state.window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // The dialog ended by itself, or is ended here with the loop.
    if (!IsWindow(state.window)) dialog.release();
    // Destroys a dialog that is still open when the loop broke off; after a release it does
    // nothing.
    dialog.reset();
    disabled_owner.reset();
    // A quit request that ended this loop must still end the main one.
    if (quit) PostQuitMessage(static_cast<int>(message.wParam));
    return state.saved;
}

}  // namespace valmorine
