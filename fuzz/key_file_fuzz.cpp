// The publishing tool's private key file: PEM, base64 and the DER inside, on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace valmorine;
    const std::string_view text = fuzz::as_text(data, size);

    // Any bytes encode and decode back.
    fuzz::require(builder::base64_decode(builder::base64_encode(text)) == text,
                  "base64_decode(base64_encode(bytes)) == bytes");
    std::string decoded;
    if (fuzz::outcome([&] { decoded = builder::base64_decode(text); }) == "accepted") {
        fuzz::require(decoded.size() <= text.size() * 3 / 4, "decoding never grows the text");
    }

    builder::KeyPair key;
    if (fuzz::outcome([&] { key = builder::parse_private_key_pem(text); }) != "accepted") return 0;
    fuzz::require(key.private_scalar.size() == 32 && key.public_point.size() == 64,
                  "an accepted key has a 32-byte scalar and a 64-byte point");
    // What keygen writes for that key reads back as the same key.
    builder::KeyPair again;
    const std::string pem = builder::private_key_pem(key);
    const std::string verdict = fuzz::outcome([&] { again = builder::parse_private_key_pem(pem); });
    fuzz::require(
        verdict == "accepted" && again.private_scalar == key.private_scalar && again.public_point == key.public_point,
        "parse(private_key_pem(key)) == key", verdict);
    return 0;
}
