#include "app/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>

#include "core/error.h"
#include "core/handles.h"

namespace valmorine {

std::vector<std::wstring> split_command_line(const wchar_t* command_line) {
    int count = 0;
    LocalPtr<wchar_t*> arguments(CommandLineToArgvW(command_line, &count));
    if (!arguments) throw Error("Arguments invalides");
    return std::vector<std::wstring>(arguments.get(), arguments.get() + count);
}

CommandLine classify_arguments(const std::vector<std::wstring>& arguments) {
    CommandLine result;
    if (arguments.size() == 2) {
        const std::wstring& word = arguments[1];
        if (word == L"--self-recover") result.mode = Mode::self_recover;
        else if (word == L"--update-only") result.mode = Mode::update_only;
        else if (word == L"--self-update-only") result.mode = Mode::self_update_only;
        else if (word == L"--validate-game-startup") result.mode = Mode::validate_game_startup;
    } else if (arguments.size() == 3) {
        const std::wstring& word = arguments[1];
        if (word == L"--self-helper") {
            result.process_id = parse_process_id(arguments[2]);
            // A parent id of 0 selects nothing: the window.
            if (result.process_id != 0) result.mode = Mode::self_helper;
        } else if (word == L"--self-ready") {
            result.process_id = parse_process_id(arguments[2]);
        }
    }
    return result;
}

std::uint32_t parse_process_id(std::wstring_view text) {
    std::size_t at = 0;
    auto is_space = [](wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); };
    while (at < text.size() && is_space(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) {
        negative = text[at] == L'-';
        ++at;
    }
    const std::size_t first_digit = at;
    std::uint64_t value = 0;
    bool too_large = false;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(text[at] - L'0');
        if (value > 0xFFFFFFFFull) {
            too_large = true;
            value = 0xFFFFFFFFull + 1;  // keeps the loop free of overflow
        }
    }
    if (at == first_digit) throw std::invalid_argument("invalid stoul argument");
    if (too_large) throw std::out_of_range("stoul argument out of range");
    // As the C library does, a minus sign negates modulo 2^32.
    const auto magnitude = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

}  // namespace valmorine
