#include "core/text.h"

#include <windows.h>

#include <climits>

#include "core/error.h"

namespace valmorine {

std::wstring utf8_to_utf16(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw Error("Texte UTF-8 invalide");
    const int length = static_cast<int>(text.size());
    const int needed =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed == 0) throw Error("Texte UTF-8 invalide");
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(),
                            needed) != needed) {
        throw Error("Texte UTF-8 invalide");
    }
    return result;
}

std::string utf16_to_utf8(std::wstring_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string result(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
    return result;
}

namespace {
template <typename Char>
std::basic_string<Char> lower_ascii_units(std::basic_string_view<Char> text) {
    std::basic_string<Char> result(text);
    for (Char& unit : result) {
        if (unit >= Char('A') && unit <= Char('Z')) unit = static_cast<Char>(unit + 32);
    }
    return result;
}
}  // namespace

std::string ascii_lower(std::string_view text) { return lower_ascii_units(text); }
std::wstring ascii_lower(std::wstring_view text) { return lower_ascii_units(text); }

std::wstring widen_ascii(std::string_view text) {
    std::wstring result;
    result.reserve(text.size());
    for (char byte : text) result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    return result;
}

}  // namespace valmorine
