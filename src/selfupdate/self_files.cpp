#include "selfupdate/self_files.h"

#include "files/durable_files.h"
#include "files/file_system.h"
#include "formats/signed_text.h"
#include "state/state_folder.h"
#include "trust/sha256.h"
#include "trust/signing_key.h"

namespace valmorine {
namespace fs = std::filesystem;

namespace {
constexpr std::uint32_t ready_record_limit = 256;
constexpr std::size_t sha256_text_length = 64;
}  // namespace

SelfFiles::SelfFiles(const fs::path& installation)
    : folder(state_file_path(installation, "self")),
      candidate(state_file_path(installation, "self/candidate.bin")),
      pending(state_file_path(installation, "self/pending")),
      pending_next(state_file_path(installation, "self/pending.next")),
      previous(state_file_path(installation, "self/previous.bin")),
      previous_sha256(state_file_path(installation, "self/previous.sha256")),
      unconfirmed(state_file_path(installation, "self/unconfirmed.bin")),
      ready(state_file_path(installation, "self/ready.json")),
      candidate_for(state_file_path(installation, "self/candidate.for")),
      handover(state_file_path(installation, "self/handover.txt")),
      handover_next(state_file_path(installation, "self/handover.next")),
      failed(state_file_path(installation, "self/failed.sha256")) {}

SelfDescriptor read_staged_descriptor(const fs::path& pending, std::string_view trusted_key,
                                      std::string_view previous_key, VersionPolicy policy, std::string_view malformed) {
    const SignedText staged = split_signed_text(read_bounded(pending, self_pending_limit), malformed);
    // The key is picked before parsing because the parser takes a single key, while either of two
    // may have signed the staged text.
    const std::string_view key = key_that_signed(staged.text, staged.signature, trusted_key, previous_key);
    return parse_self_descriptor(staged.text, staged.signature, key, policy);
}

bool file_matches(const fs::path& path, std::uint64_t size, std::string_view sha256) {
    // The size first: a file of another size never costs a read.
    return file_status(path) == FileType::regular && file_size_of(path) == size && sha256_file_hex(path) == sha256;
}

std::string ready_record(std::uint32_t version, std::uint32_t process_id, std::string_view sha256) {
    // The digest must stay the last field: ready_record_digest expects the closing quote and brace
    // right after it. Version 7 and process 42 give {"version":7,"pid":42,"sha256":"..."}.
    return "{\"version\":" + std::to_string(version) + ",\"pid\":" + std::to_string(process_id) + ",\"sha256\":\"" +
           std::string(sha256) + "\"}";
}

std::optional<std::string> ready_record_digest(std::string_view record) {
    constexpr std::string_view key = ",\"sha256\":\"";
    constexpr std::string_view end = "\"}";
    const std::size_t at = record.find(key);
    // The key must have been found before its position is used, since npos plus the key length
    // would wrap to a small offset.
    if (record.empty() || record.front() != '{' || at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = record.substr(at + key.size());
    // Exactly 66 characters must follow the key, 64 of digest and 2 of ending; a line feed after
    // the brace makes 67 and the record is refused.
    if (rest.size() != sha256_text_length + end.size() || rest.substr(sha256_text_length) != end) return std::nullopt;
    // Compared only with digests computed here, so other characters never match.
    return std::string(rest.substr(0, sha256_text_length));
}

std::string candidate_binding(std::string_view sha256, std::uint64_t size) {
    return std::string(sha256) + "\t" + std::to_string(size);
}

std::optional<std::string> confirmed_digest(const SelfFiles& files) {
    if (!path_exists(files.ready)) return std::nullopt;
    return ready_record_digest(read_bounded(files.ready, ready_record_limit));
}

bool installed_executable_confirmed(const SelfFiles& files, const fs::path& target) {
    if (file_status(target) != FileType::regular) return false;
    const std::optional<std::string> confirmed = confirmed_digest(files);
    return confirmed && *confirmed == sha256_file_hex(target);
}

}  // namespace valmorine
