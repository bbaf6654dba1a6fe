// The hand-over between patchers: the old one starts the helper copy and waits for its word
// to exit; the new one, started by the helper, confirms that it runs and is the staged file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace valmorine {

// Copies the running executable to ".valmorine/self-helper.exe", starts it and waits at most
// 15 s for its signal. Returns only when the helper asked this process to exit, which the
// caller must then do promptly; otherwise "Auxiliaire non pret : le patcher reste ouvert" and
// the staged update stays for a later try.
void launch_self_helper(const std::filesystem::path& installation);

// In the new patcher, before it needs a window: checks that it is the executable of the staged
// descriptor, writes "self/ready.json" and the hand-over's outcome, and signals the helper. When
// the helper is gone (it stopped waiting, or was stopped) the confirmation still counts: the
// backup it left goes. After a key change the descriptor was staged by the patcher that trusted
// `previous_key` (else empty).
void confirm_self_ready(const std::filesystem::path& installation, std::string_view trusted_key,
                        std::string_view previous_key, std::uint32_t helper_id);

// Drops the backup of a replacement once the installed executable is the confirmed one (under
// the installation lock and the exclusive session lock).
void complete_hand_over_alone(const std::filesystem::path& installation);

// At a start of the patcher without the helper's token: when a replacement waits for its
// confirmation (a backup and the staged descriptor are there) and this process is the staged
// version at the installation's path, it confirms as the helper's new version would have, and
// the backup goes. Anything else is left for the recovery. Never throws.
void settle_hand_over_at_start(const std::filesystem::path& installation, std::string_view trusted_key,
                               std::string_view previous_key) noexcept;

}  // namespace valmorine
