// Session records: what each game session's private channel reports to the operator and to
// support, in ".valmorine/session-<pid>-<kind>.txt" and ".valmorine/launch-<kind>.txt".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace valmorine {

inline constexpr std::string_view record_status = "status";
inline constexpr std::string_view record_error = "error";

inline constexpr std::string_view local_channel_record =
    "Recette locale : canal prive actif ; validation serveur non configuree";
inline constexpr std::string_view ticket_channel_record =
    "Canal prive actif ; tickets serveur requis a chaque connexion compte";
inline constexpr std::string_view ticket_digest_record_prefix = "Ticket serveur obtenu ; empreinte SHA-256 : ";

std::string session_record_name(std::uint32_t game_process_id, std::string_view kind);
std::string launch_record_name(std::string_view kind);

// Bound to one installation and one game process.
class SessionRecords {
public:
    SessionRecords(std::filesystem::path installation, std::uint32_t game_process_id);

    // Replaces the session file, then the launch file; only the first write can fail.
    void write_session_record(std::string_view kind, std::string_view text) const;

private:
    std::filesystem::path installation_;
    std::uint32_t game_process_id_;
};

}  // namespace valmorine
