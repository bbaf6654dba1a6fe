/*
 * Converts between UTF-8 and UTF-16 by calling the platform twice, once to measure and once to
 * fill. Lengths are passed explicitly, so no terminator is needed or counted.
 */
#include "core/text.h"

#include <windows.h>

#include <climits>

#include "core/error.h"

namespace valmorine {

std::wstring utf8_to_utf16(std::string_view text) {
    // The platform reports zero length as an error, which would look like ill-formed text below.
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw Error("Texte UTF-8 invalide");
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed == 0) throw Error("Texte UTF-8 invalide");
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(), needed) != needed) {
        throw Error("Texte UTF-8 invalide");
    }
    return result;
}

std::string utf16_to_utf8(std::wstring_view text) {
    // The platform takes an int length; a longer text yields an empty string, as does a failed
    // measurement.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string result(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
    return result;
}

}  // namespace valmorine
