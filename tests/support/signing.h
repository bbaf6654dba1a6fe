// Signing with the test key, as the publishing tool does, for tests that need releases.
#pragma once

#include <filesystem>
#include <string>

namespace valmorine::test {

// The 64-byte r||s signature of the message with tests/keys/test-private.pem.
std::string sign_with_test_key(const std::string& message);

// The same with the second test pair (tests/trust/vectors/other-private.pem), which plays the
// new key of a key change, and that pair's public text.
std::string sign_with_other_key(const std::string& message);
std::string other_public_key();

// The same with a private key file named from the source folder.
std::string sign_with_key(const std::string& message, const std::string& private_key);

// The test key's public text (the key the test build trusts).
inline std::string test_public_key() { return VALMORINE_TEST_PUBLIC_KEY; }

}  // namespace valmorine::test
