// A signed document and its signature go live by two renames, which no file system makes one
// step. The signature goes first, the document last:
// - between the two, a patcher fetching the pair gets the old document with the new
//   signature, fails its signature check and retries; it never installs anything from a
//   mismatched pair, and nothing names objects that are not in place yet;
// - what a kill there leaves is recognisable and completable: "<document>.next" is still
//   present and the live signature signs it. Completing means the one remaining rename.
// Any other ".next" file is the remains of a run that died before going live.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace valmorine::builder {

struct SignedPairNames {
    std::string_view document;
    std::string_view signature;
};

inline constexpr SignedPairNames manifest_names{"manifest.rpm", "manifest.sig"};
inline constexpr SignedPairNames self_names{"self.rpm", "self.sig"};
// The release staged ahead of going live (release --stage), which promote puts live.
inline constexpr SignedPairNames announcement_names{"next.rpm", "next.sig"};

// True when the live signature of the pair signs "<document>.next" with `public_key`: a run
// was killed between the two renames.
bool switch_interrupted(const std::filesystem::path& publication, SignedPairNames names, std::string_view public_key);

// What `verify` reports about unfinished runs, each line naming what to do.
std::vector<std::string> unfinished_run_problems(const std::filesystem::path& publication, std::string_view public_key);

// To be called under the publication lock. Completes every interrupted switch, withdraws an
// announcement that is live already or incomplete (promote or a withdrawal killed half-way),
// and removes every other leftover of a killed run; returns one line for the operator per
// thing done. With `dry_run`, changes nothing and returns one line per thing it would do.
std::vector<std::string> repair_publication(const std::filesystem::path& publication, std::string_view public_key,
                                            bool dry_run = false);

}  // namespace valmorine::builder
