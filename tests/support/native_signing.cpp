// The native build's signing with the test key: the same signer as under Wine, started
// directly (no launcher is needed outside Wine).
#include "support/signing.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/portable_support.h"

namespace valmorine::test {
namespace fs = std::filesystem;

std::string sign_with_test_key(const std::string& message) {
    std::string folder_template = (fs::temp_directory_path() / "valmorine-sign-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real folder name only after this call.
    if (mkdtemp(folder_template.data()) == nullptr) throw std::runtime_error("cannot make a signing folder");
    const fs::path folder = folder_template;
    write_bytes(folder / "message", message);
    const std::string source = source_folder();
    // The command goes through a shell, where single quotes keep spaces and other special
    // characters in a path literal.
    auto quoted = [](const std::string& text) { return "'" + text + "'"; };
    const std::string command = "/usr/bin/python3 " + quoted(source + "/tests/tools/sign-rs.py") + " " +
                                quoted(source + "/tests/keys/test-private.pem") + " " +
                                quoted((folder / "message").string()) + " " + quoted((folder / "signature").string());
    const int status = std::system(command.c_str());
    // A failed signer leaves an empty text here instead of throwing, so the folder is removed
    // first and the length check below then reports the failure.
    const std::string signature = status == 0 ? read_bytes(folder / "signature") : std::string();
    fs::remove_all(folder);
    if (signature.size() != 64) throw std::runtime_error("signature is not 64 bytes");
    return signature;
}

}  // namespace valmorine::test
