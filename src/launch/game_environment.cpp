/*
 * Builds the environment block for the game from the patcher's own. current_environment copies the
 * process's block into separate strings; game_environment_block drops inherited gate variables,
 * adds the two new ones, sorts and joins everything again. Both directions use the same form,
 * zero-ended strings closed by an extra zero.
 */
#include "launch/game_environment.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "core/ascii.h"
#include "core/error.h"
#include "core/handles.h"
#include "launch/launch_platform.h"

namespace valmorine {
namespace {

// Must stay in lower case: it is compared with text that ascii_lower has folded, so
// VALMORINE_GATE_READ matches too.
constexpr std::wstring_view gate_prefix = L"valmorine_gate_";

bool is_gate_variable(const std::wstring& entry) {
    return entry.size() >= gate_prefix.size() &&
           ascii_lower(std::wstring_view(entry).substr(0, gate_prefix.size())) == gate_prefix;
}

}  // namespace

std::vector<std::wstring> split_environment_block(const wchar_t* block) {
    std::vector<std::wstring> strings;
    // Each step passes the string just stored and its zero: after "A=1" the pointer moves 4
    // characters. A block that starts with a zero gives an empty list.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += strings.back().size() + 1) {
        strings.emplace_back(entry);
    }
    return strings;
}

std::wstring game_environment_block(const std::vector<std::wstring>& inherited, std::uintptr_t read_handle,
                                    std::uintptr_t write_handle) {
    std::vector<std::wstring> strings;
    strings.reserve(inherited.size() + 2);
    std::copy_if(inherited.begin(), inherited.end(), std::back_inserter(strings),
                 [](const std::wstring& entry) { return !is_gate_variable(entry); });
    // Added after the filter, which would otherwise remove these two as well.
    strings.push_back(L"VALMORINE_GATE_READ=" + std::to_wstring(read_handle));
    strings.push_back(L"VALMORINE_GATE_WRITE=" + std::to_wstring(write_handle));
    // Letters compare as lower case, so "_" comes before them; equal folds keep their order.
    std::stable_sort(strings.begin(), strings.end(),
                     [](const std::wstring& a, const std::wstring& b) { return ascii_lower(a) < ascii_lower(b); });
    std::wstring block;
    for (const std::wstring& entry : strings) {
        block += entry;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

std::vector<std::wstring> current_environment(const LaunchPlatform& platform) {
    const EnvironmentStrings block(platform.environment_strings());
    if (!block) throw Error("Environnement inaccessible");
    // The strings are copies, so they outlive the block released on return.
    return split_environment_block(block.get());
}

}  // namespace valmorine
