/*
 * Converts an error message to UTF-16 in three attempts, strict UTF-8, then the ANSI code page,
 * then ASCII with question marks, so that badly encoded text can still be shown.
 */
#include "app/error_box.h"

#include <windows.h>

#include <climits>

#include "core/error.h"
#include "core/text.h"

namespace valmorine {

std::wstring error_box_text(std::string_view message) {
    try {
        return utf8_to_utf16(message);
    } catch (const Error&) {}
    if (message.size() <= static_cast<std::size_t>(INT_MAX)) {
        const int length = static_cast<int>(message.size());
        // The first call only measures; the explicit length means no terminator is counted.
        const int needed = MultiByteToWideChar(CP_ACP, 0, message.data(), length, nullptr, 0);
        if (needed > 0) {
            std::wstring text(static_cast<std::size_t>(needed), L'\0');
            if (MultiByteToWideChar(CP_ACP, 0, message.data(), length, text.data(), needed) == needed) {
                return text;
            }
        }
    }
    // Last resort: keep the ASCII and mark everything else.
    std::wstring text;
    for (char byte : message) {
        // Where char is signed, byte 0xE9 would be negative and pass the test below 128; as
        // unsigned it is 233 and becomes "?".
        const auto unit = static_cast<unsigned char>(byte);
        text.push_back(unit < 128 ? static_cast<wchar_t>(unit) : L'?');
    }
    return text;
}

void show_error_box(std::string_view message) {
    MessageBoxW(nullptr, error_box_text(message).c_str(), L"Valmorine \u2014 erreur", MB_ICONERROR);
}

}  // namespace valmorine
