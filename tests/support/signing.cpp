/*
 * Signs messages from a Windows process by running a Python script on the Linux side, with files
 * as the only exchange. The message is written to a temporary folder, the script is started
 * through run_linux_program, and the signature file is read once it appears. The fixed-key
 * functions only choose the key file.
 */
#include "support/signing.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "core/text.h"
#include "support/test_support.h"

namespace valmorine::test {
namespace fs = std::filesystem;

std::string sign_with_test_key(const std::string& message) {
    return sign_with_key(message, "tests/keys/test-private.pem");
}

std::string sign_with_other_key(const std::string& message) {
    return sign_with_key(message, "tests/trust/vectors/other-private.pem");
}

std::string other_public_key() {
    const fs::path file =
        fs::path(L"Z:" + widen_ascii(source_folder())) / L"tests" / L"trust" / L"vectors" / L"other-public.hex";
    // Taking 128 characters drops a line end or anything else that follows the key's text in the
    // file.
    return read_bytes(file).substr(0, 128);
}

std::string sign_with_key(const std::string& message, const std::string& private_key) {
    TempDir dir;
    write_bytes(dir / L"message", message);
    const std::string source = source_folder();
    // The signer writes its output under a temporary name and renames it when complete.
    auto quoted = [](const std::string& text) { return L"\"" + utf8_to_utf16(text) + L"\""; };
    const fs::path signature_file = dir / L"signature";
    // The script needs Unix paths: the source folder already is one, while the temporary files are
    // converted by unix_path. The last argument waits for the file to exist, which is enough
    // because it is renamed into place when complete.
    run_linux_program(L"/usr/bin/python3 " + quoted(source + "/tests/tools/sign-rs.py") + L" " +
                          quoted(source + "/" + private_key) + L" " + quoted(unix_path(dir / L"message")) + L" " +
                          quoted(unix_path(signature_file)),
                      [&] { return fs::exists(signature_file); });
    const std::string signature = read_bytes(signature_file);
    if (signature.size() != 64) throw std::runtime_error("signature is not 64 bytes");
    return signature;
}

}  // namespace valmorine::test
