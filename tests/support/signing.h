// Signing with the test key, as the publishing tool does, for tests that need releases.
#pragma once

#include <filesystem>
#include <string>

namespace valmorine::test {

// The 64-byte r||s signature of the message with tests/keys/test-private.pem.
std::string sign_with_test_key(const std::string& message);

// The test key's public text (the key the test build trusts).
std::string test_public_key();

}  // namespace valmorine::test
