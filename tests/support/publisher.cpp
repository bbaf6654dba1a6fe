/*
 * Turns each publishing step a test needs into one command line for valmorine-builder.exe and runs
 * it to its end. Publishing and staging share the same release arguments and differ only in what
 * is appended. A failed step throws, so a test does not go on with a half-made publication.
 */
#include "support/publisher.h"

#include <stdexcept>

#include "core/text.h"
#include "support/test_support.h"

namespace valmorine::test {
namespace fs = std::filesystem;

// The Z: drive maps the Unix root: with a source folder of /src, tests/keys/a.pem becomes
// Z:\src\tests\keys\a.pem.
fs::path source_key_file(const std::string& private_key) {
    return fs::path(L"Z:" + widen_ascii(source_folder() + "/" + private_key)).make_preferred();
}

namespace {

std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

// Besides a non-zero exit code, run_program's own time-out also surfaces as an exception.
void run_builder(const std::wstring& arguments) {
    const std::uint32_t code = run_program(program_folder() / L"valmorine-builder.exe", arguments);
    if (code != 0) throw std::runtime_error("the publishing tool failed with " + std::to_string(code));
}

// Id and label both derive from the sequence: 3 gives "r3" and "Saison_3". The text ends without a
// space, so whatever a caller appends must begin with one.
std::wstring release_arguments(const fs::path& client, const fs::path& publication, std::uint64_t sequence,
                               const std::string& private_key) {
    const std::wstring number = std::to_wstring(sequence);
    return L"release --client " + quoted(client) + L" --publication " + quoted(publication) + L" --private-key " +
           quoted(source_key_file(private_key)) + L" --sequence " + number + L" --release-id r" + number +
           L" --label Saison_" + number + L" --min-patcher-version 6 --allow-test-key-for-tests";
}

}  // namespace

// An empty previous key leaves the option out altogether instead of passing an empty value.
void publish_release(const fs::path& client, const fs::path& publication, std::uint64_t sequence,
                     const std::string& private_key, const std::string& previous_public_key) {
    run_builder(release_arguments(client, publication, sequence, private_key) +
                (previous_public_key.empty() ? L"" : L" --previous-public-key " + widen_ascii(previous_public_key)));
}

void stage_release(const fs::path& client, const fs::path& publication, std::uint64_t sequence) {
    run_builder(release_arguments(client, publication, sequence, "tests/keys/test-private.pem") + L" --stage");
}

// Promoting is given only the public key, while the rollback below needs the private one.
void promote_announcement(const fs::path& publication) {
    run_builder(L"promote --publication " + quoted(publication) + L" --public-key-file " +
                quoted(source_key_file("tests/keys/test-public.hex")));
}

void roll_back_publication(const fs::path& publication) {
    run_builder(L"rollback --publication " + quoted(publication) + L" --private-key " +
                quoted(source_key_file("tests/keys/test-private.pem")) + L" --allow-test-key-for-tests");
}

}  // namespace valmorine::test
