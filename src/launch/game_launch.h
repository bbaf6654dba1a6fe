// One game session: the client started from a verified installation with its private channel
// and the session lock, served until it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace valmorine {

struct LaunchPlatform;

inline constexpr std::uint32_t game_refused_authorization_code = 73;
inline constexpr std::uint32_t game_terminated_code = 74;

// A game started for the player, or to check once that a fresh installation starts: the
// validation watches for the game's window and fails when it never shows.
enum class LaunchPurpose { play, startup_validation };

// Told each authorization request the session refused while the game runs (it must not throw).
using RefusalNote = std::function<void(const std::string&)>;

// Returns the game's exit code once it has ended, or throws Error; from the handshake on, a
// failure terminates the game with code 74 before it leaves.
std::uint32_t launch_game(const std::filesystem::path& installation, const std::string& trusted_key, int show_state,
                          LaunchPurpose purpose, const RefusalNote& on_refusal = {});
// The same, through the given system calls (the real ones in the one above).
std::uint32_t launch_game(const std::filesystem::path& installation, const std::string& trusted_key, int show_state,
                          LaunchPurpose purpose, const LaunchPlatform& platform, const RefusalNote& on_refusal = {});

// The judgement of an ended game: code 73, and a start-up validation that never saw the game's
// window, are failures; any other code is the session's result.
void judge_session_end(std::uint32_t exit_code, LaunchPurpose purpose, bool window_reported);

}  // namespace valmorine
