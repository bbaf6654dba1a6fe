// The start-up validation's look at the game's top-level windows: a trace of what it sees,
// a failure when the game shows a dialog box or takes too long, and, once a proper game
// window has been seen in three probes, the report and a request to close.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace valmorine {

inline constexpr std::string_view startup_invalid_failure = "Demarrage du moteur non valide ; consulter syserr.txt";
inline constexpr std::uint32_t probe_observations_needed = 3;

// One trace line: the class name (non-ASCII units as "?"), visibility and client size.
std::string probe_trace_line(std::wstring_view class_name, bool visible, long width, long height);
bool is_dialog_window(std::wstring_view class_name);
bool is_game_window(std::wstring_view class_name, long width, long height);
std::string probe_trace_text(std::uint32_t engine_pid, std::uint32_t observations, std::string_view trace);
std::string probe_report_json(std::uint32_t patcher_pid, std::uint32_t engine_pid, std::uint32_t observations);

struct ProbeState {
    std::uint32_t engine_pid = 0;
    HWND game_window = nullptr;
    bool dialog_seen = false;
    std::string trace;
};

// The EnumWindows callback: lParam is the ProbeState; never stops the enumeration.
BOOL CALLBACK probe_window(HWND window, LPARAM state);

class WindowProbe {
public:
    WindowProbe(std::filesystem::path installation, std::uint32_t engine_pid, std::uint64_t launch_time);

    // Runs at most once a second; throws Error to fail the validation.
    void probe_step();

    bool reported() const noexcept { return reported_; }

private:
    std::filesystem::path installation_;
    std::uint32_t engine_pid_;
    std::uint64_t launch_time_;
    std::uint64_t last_probe_ = 0;
    std::uint32_t observations_ = 0;
    bool reported_ = false;
};

}  // namespace valmorine
