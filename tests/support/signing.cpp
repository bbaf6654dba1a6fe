#include "support/signing.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "core/text.h"
#include "support/test_support.h"

namespace valmorine::test {

std::string sign_with_test_key(const std::string& message) {
    TempDir dir;
    write_bytes(dir / L"message", message);
    const std::string source = source_folder();
    const std::wstring arguments = widen_ascii(source) + L"/tests/tools/sign-rs.py " +
                                 widen_ascii(source) + L"/tests/keys/test-private.pem " +
                                 utf8_to_utf16(unix_path(dir / L"message")) + L" " +
                                 utf8_to_utf16(unix_path(dir / L"signature"));
    if (run_program(L"/usr/bin/python3", arguments) != 0) throw std::runtime_error("signing failed");
    const std::string signature = read_bytes(dir / L"signature");
    if (signature.size() != 64) throw std::runtime_error("signature is not 64 bytes");
    return signature;
}

std::string test_public_key() { return VALMORINE_TEST_PUBLIC_KEY; }

}  // namespace valmorine::test
