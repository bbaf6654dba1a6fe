// The repository's test key pair (tests/keys) is public: anything signed with it, or a
// patcher that trusts it, can be forged by anyone. The tool works with it only when the
// operator says that the run is a test.
#pragma once

#include <string_view>

namespace valmorine::builder {

// The option that allows the test key; its name says what it is for.
inline constexpr std::string_view test_key_option = "--allow-test-key-for-tests";

std::string_view published_test_key();
bool is_published_test_key(std::string_view public_key);
// Whether `signature` over `message` is the test key's.
bool is_published_test_key_signature(std::string_view message, std::string_view signature);

// Throws, naming `where` (the option or file that brought the key), unless `allowed`.
void refuse_test_key(std::string_view public_key, bool allowed, std::string_view where);

}  // namespace valmorine::builder
