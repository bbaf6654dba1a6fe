// Signing with the test key, as the publishing tool does, for tests that need releases.
#pragma once

#include <filesystem>
#include <string>

namespace valmorine::test {

// The 64-byte r||s signature of the message with tests/keys/test-private.pem.
std::string sign_with_test_key(const std::string& message);

// The test key's public text (the key the test build trusts).
inline std::string test_public_key() { return VALMORINE_TEST_PUBLIC_KEY; }

}  // namespace valmorine::test
