// The files of a self-update, all in ".valmorine" of one installation, and the checks that
// every step makes of them before it trusts them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "formats/self_descriptor.h"

namespace valmorine {

struct SelfFiles {
    explicit SelfFiles(const std::filesystem::path& installation);

    std::filesystem::path folder;           // self/
    std::filesystem::path candidate;        // self/candidate.bin: the new executable
    std::filesystem::path pending;          // self/pending: the staged, signed descriptor
    std::filesystem::path pending_next;     // self/pending.next
    std::filesystem::path previous;         // self/previous.bin: the replaced executable
    std::filesystem::path previous_sha256;  // self/previous.sha256
    std::filesystem::path unconfirmed;      // self/unconfirmed.bin: set aside by the recovery
    std::filesystem::path ready;            // self/ready.json
    std::filesystem::path candidate_for;    // self/candidate.for: the digest and size it is downloaded for
    std::filesystem::path handover;         // self/handover.txt: the last hand-over's outcome
    std::filesystem::path handover_next;    // self/handover.next
    std::filesystem::path failed;           // self/failed.sha256: an earlier format, only removed
};

// Reads "self/pending" (at most 1153 bytes) and parses the descriptor it stages under the
// policy; a file too short or without its line feed after the signature is `malformed`. The
// helper copy reads what its own executable staged, with the trusted key alone; the new patcher
// also accepts the key it replaced (`previous_key`, else empty), which signed its own staging.
SelfDescriptor read_staged_descriptor(const std::filesystem::path& pending, std::string_view trusted_key,
                                      std::string_view previous_key, VersionPolicy policy, std::string_view malformed);

// True when the path is a regular file of exactly this size and SHA-256.
bool file_matches(const std::filesystem::path& path, std::uint64_t size, std::string_view sha256);

// The confirmation record "ready.json", without white space or line end.
std::string ready_record(std::uint32_t version, std::uint32_t process_id, std::string_view sha256);

// The 64 characters a confirmation record gives as its digest; nothing when the text is not
// shaped as such a record.
std::optional<std::string> ready_record_digest(std::string_view record);

// What "self/candidate.for" holds for a descriptor's executable: a partial candidate is resumed
// only for the very digest and size that started it.
std::string candidate_binding(std::string_view sha256, std::uint64_t size);

// The digest a confirmation record names, when "ready.json" is there and shaped as one.
std::optional<std::string> confirmed_digest(const SelfFiles& files);

// True when the installed executable is the one a new patcher confirmed ("ready.json" names
// its digest): a backup still beside it is the leftover of a completed update, not a
// replacement waiting for recovery.
bool installed_executable_confirmed(const SelfFiles& files, const std::filesystem::path& target);

}  // namespace valmorine
