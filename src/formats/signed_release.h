// Trusting a signed manifest, and the signed state files that remember one
// (".valmorine/installed.rpm", ".valmorine/transaction/active").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/limits.h"
#include "formats/manifest.h"

namespace valmorine {

// A signed state file: the signature as 128 hexadecimal characters, a line feed, then the
// manifest as signed.
struct SignedState {
    Release release;
    std::string signature;  // the 64 raw bytes
};

// The signature over the text, then the format: what every signed manifest must pass, whatever
// patcher reads it. The verified text moves into the release.
Release verify_signed_manifest(std::string text, std::string_view signature, std::string_view public_key);

// verify_signed_manifest, then the rules of the running patcher: its version, and no going
// back to an older sequence.
Release verify_release(std::string text, std::string_view signature, std::string_view public_key,
                       std::uint64_t minimum_sequence);

SignedState parse_signed_state(std::string_view bytes, std::string_view public_key);
// The same for a state file written before a key change: signed by `public_key`, or by
// `previous_key` when that is given.
SignedState parse_signed_state(std::string_view bytes, std::string_view public_key, std::string_view previous_key);

// The bytes of a signed state file for a release and its signature.
std::string signed_state_bytes(const Release& release, std::string_view signature);

}  // namespace valmorine
