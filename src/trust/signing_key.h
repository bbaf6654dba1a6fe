// After a key change an installation still holds what the replaced key signed: the choice of
// the key that checks such a reading.
#pragma once

#include <string_view>

namespace valmorine {

// `previous` when it is given and it alone signed the message; `trusted` otherwise, so that a
// refusal is the trusted key's. Only readings of what is already here may use this, never a
// decision to install something new.
[[nodiscard]] std::string_view key_that_signed(std::string_view message, std::string_view signature,
                                               std::string_view trusted, std::string_view previous);

}  // namespace valmorine
