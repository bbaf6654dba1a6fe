// The fuzz targets' signature check. The real one is CNG on Windows and OpenSSL in the tool;
// neither is what is fuzzed here, and a real signature can never be forged by a fuzzer, so
// every parser behind it would stay out of reach. This one keeps the contract of the real
// check (false for a bad signature or key, "Hexadecimal invalide" for a key that is not
// lowercase hexadecimal) and lets the fuzzer choose the verdict.
#include "fuzz_support.h"
#include "trust/hex.h"
#include "trust/signature.h"

namespace valmorine {

bool verify_signature(std::string_view, std::string_view signature, std::string_view public_key_text) {
    if (signature.size() != 64 || public_key_text.size() != 128) return false;
    hex_decode(public_key_text);
    return fuzz::stand_in_accepts(signature, public_key_text);
}

}  // namespace valmorine
