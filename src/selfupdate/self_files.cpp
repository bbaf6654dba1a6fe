#include "selfupdate/self_files.h"

#include "files/durable_files.h"
#include "files/file_system.h"
#include "formats/signed_text.h"
#include "state/state_folder.h"
#include "trust/sha256.h"

namespace valmorine {
namespace fs = std::filesystem;

SelfFiles::SelfFiles(const fs::path& installation)
    : folder(state_file_path(installation, "self")),
      candidate(state_file_path(installation, "self/candidate.bin")),
      pending(state_file_path(installation, "self/pending")),
      pending_next(state_file_path(installation, "self/pending.next")),
      previous(state_file_path(installation, "self/previous.bin")),
      previous_sha256(state_file_path(installation, "self/previous.sha256")),
      unconfirmed(state_file_path(installation, "self/unconfirmed.bin")),
      ready(state_file_path(installation, "self/ready.json")) {}

SelfDescriptor read_staged_descriptor(const fs::path& pending, std::string_view trusted_key,
                                      VersionPolicy policy, std::string_view malformed) {
    const SignedText staged = split_signed_text(read_bounded(pending, self_pending_limit), malformed);
    return parse_self_descriptor(staged.text, staged.signature, trusted_key, policy);
}

bool file_matches(const fs::path& path, std::uint64_t size, std::string_view sha256) {
    // The size first: a file of another size never costs a read.
    return file_status(path) == FileType::regular && file_size_of(path) == size && sha256_file_hex(path) == sha256;
}

std::string ready_record(std::uint32_t version, std::uint32_t process_id, std::string_view sha256) {
    return "{\"version\":" + std::to_string(version) + ",\"pid\":" + std::to_string(process_id) +
           ",\"sha256\":\"" + std::string(sha256) + "\"}";
}

}  // namespace valmorine
