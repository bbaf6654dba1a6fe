/*
 * Turns a publishing request into one command line for valmorine-builder.exe, runs it to its end
 * and throws unless it exits with 0. The private key is named relative to the source tree and
 * converted to a drive Z: path, because the tool is a Windows program.
 */
#include "support/publisher.h"

#include <stdexcept>

#include "core/text.h"
#include "support/test_support.h"

namespace valmorine::test {
namespace fs = std::filesystem;

fs::path source_key_file(const std::string& private_key) {
    return fs::path(L"Z:" + widen_ascii(source_folder() + "/" + private_key)).make_preferred();
}

void publish_release(const fs::path& client, const fs::path& publication, std::uint64_t sequence,
                     const std::string& private_key, const std::string& previous_public_key) {
    const fs::path key = source_key_file(private_key);
    auto quoted = [](const fs::path& path) { return L"\"" + path.wstring() + L"\""; };
    // One number feeds three arguments: sequence 7 gives --sequence 7, --release-id r7 and --label
    // Saison_7. The label has no space, so it needs no quotes.
    const std::wstring number = std::to_wstring(sequence);
    const std::uint32_t code = run_program(
        program_folder() / L"valmorine-builder.exe",
        L"release --client " + quoted(client) + L" --publication " + quoted(publication) + L" --private-key " +
            quoted(key) + L" --sequence " + number + L" --release-id r" + number + L" --label Saison_" + number +
            L" --min-patcher-version 6 --allow-test-key-for-tests" +
            (previous_public_key.empty() ? L"" : L" --previous-public-key " + widen_ascii(previous_public_key)));
    if (code != 0) throw std::runtime_error("the publishing tool failed with " + std::to_string(code));
}

}  // namespace valmorine::test
