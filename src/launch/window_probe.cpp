/*
 * Watches the windows of a started game to establish that it really came up. Each probe step
 * enumerates the top-level windows, and the callback gathers its findings in a ProbeState that the
 * step then judges. A dialog box or the time limit ends the validation with an error, while enough
 * sightings of the game window produce a JSON report and a request to close it. A trace of the
 * last pass is kept on disk throughout.
 */
#include "launch/window_probe.h"

#include "core/error.h"
#include "files/durable_files.h"
#include "state/state_folder.h"

namespace valmorine {
namespace {
constexpr std::uint64_t probe_interval_ms = 1000;
constexpr std::uint64_t validation_limit_ms = 30000;
constexpr std::wstring_view game_class_prefix = L"eter - ";
}  // namespace

std::string probe_trace_line(std::wstring_view class_name, bool visible, long width, long height) {
    std::string line;
    // One character per UTF-16 unit, with '?' for anything beyond ASCII, so the trace stays plain
    // text.
    for (wchar_t unit : class_name) line.push_back(unit < 128 ? static_cast<char>(unit) : '?');
    line += " visible=" + std::string(visible ? "1" : "0") + " width=" + std::to_string(width) +
            " height=" + std::to_string(height) + "\n";
    return line;
}

// "#32770" is the class Windows gives to its standard dialog boxes.
bool is_dialog_window(std::wstring_view class_name) { return class_name == L"#32770"; }

bool is_game_window(std::wstring_view class_name, long width, long height) {
    // The size limits are inclusive: 400 by 300 passes, 400 by 299 does not.
    return class_name.starts_with(game_class_prefix) && width >= 400 && height >= 300;
}

std::string probe_trace_text(std::uint32_t engine_pid, std::uint32_t observations, std::string_view trace) {
    return "engine_pid=" + std::to_string(engine_pid) + " observations=" + std::to_string(observations) + "\n" +
           std::string(trace);
}

std::string probe_report_json(std::uint32_t patcher_pid, std::uint32_t engine_pid, std::uint32_t observations) {
    return "{\"patcher_pid\":" + std::to_string(patcher_pid) + ",\"engine_pid\":" + std::to_string(engine_pid) +
           ",\"same_process\":false,\"visible_window_observations\":" + std::to_string(observations) + "}";
}

BOOL CALLBACK probe_window(HWND window, LPARAM state_address) {
    // The address of the caller's local state is valid because EnumWindows makes all its callbacks
    // before it returns.
    auto& state = *reinterpret_cast<ProbeState*>(state_address);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // TRUE means go on to the next window; FALSE would stop the enumeration.
    if (owner != state.engine_pid) return TRUE;

    wchar_t name[257] = {};
    const int length = GetClassNameW(window, name, 257);
    RECT client{};
    GetClientRect(window, &client);
    // If the class name cannot be read, length is 0 and the empty name matches neither kind of
    // window.
    const std::wstring_view class_name(name, length > 0 ? static_cast<std::size_t>(length) : 0);
    const bool visible = IsWindowVisible(window) != FALSE;
    const long width = client.right - client.left;
    const long height = client.bottom - client.top;
    state.trace += probe_trace_line(class_name, visible, width, height);
    if (visible) {
        if (is_dialog_window(class_name)) {
            state.dialog_seen = true;
            // Posted, not sent, so the probe does not wait for the game to handle the message.
            PostMessageW(window, WM_CLOSE, 0, 0);
        } else if (is_game_window(class_name, width, height)) {
            state.game_window = window;
        }
    }
    return TRUE;
}

WindowProbe::WindowProbe(std::filesystem::path installation, std::uint32_t engine_pid, std::uint64_t launch_time)
    : installation_(std::move(installation)), engine_pid_(engine_pid), launch_time_(launch_time) {}

void WindowProbe::probe_step() {
    const std::uint64_t now = GetTickCount64();
    // Callers may call as often as they like; a call 400 ms after the last pass does nothing.
    if (now - last_probe_ < probe_interval_ms) return;
    last_probe_ = now;

    ProbeState state;
    state.engine_pid = engine_pid_;
    EnumWindows(probe_window, reinterpret_cast<LPARAM>(&state));
    // Written before the checks below so that a failing pass leaves its trace; the count in it
    // excludes the current pass.
    write_durable(state_file_path(installation_, "game-probe-trace.txt"),
                  probe_trace_text(engine_pid_, observations_, state.trace));
    if (state.dialog_seen) throw Error(std::string(startup_invalid_failure));
    // Tested before the window is counted, so one first seen 30000 ms after launch_time_ is too
    // late.
    if (now - launch_time_ >= validation_limit_ms) throw Error(std::string(startup_invalid_failure));
    if (state.game_window == nullptr) return;
    // Sightings add up and need not be consecutive: a pass without the window returns above and
    // leaves the count unchanged.
    ++observations_;
    if (observations_ >= probe_observations_needed && !reported_) {
        write_durable(state_file_path(installation_, "game-probe.json"),
                      probe_report_json(GetCurrentProcessId(), engine_pid_, observations_));
        // Set only once the report is written, and it keeps later passes from writing it or asking
        // the window to close again.
        reported_ = true;
        PostMessageW(state.game_window, WM_CLOSE, 0, 0);
    }
}

}  // namespace valmorine
