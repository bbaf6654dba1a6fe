// Owners of the CNG algorithm providers, hashes and keys.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include "core/handles.h"

namespace valmorine {

namespace handle_traits {

// What UniqueResource needs to own a provider: handle type, empty value and release call. Declare
// this owner before those of its hashes and keys, so that it is destroyed last.
struct BcryptAlgorithm {
    using handle_type = BCRYPT_ALG_HANDLE;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};

// When the caller supplied the hash object's memory, that memory must stay allocated until this
// close has run.
struct BcryptHash {
    using handle_type = BCRYPT_HASH_HANDLE;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::BCryptDestroyHash(h); }
};

// A key, too, is destroyed before the provider it was imported through.
struct BcryptKey {
    using handle_type = BCRYPT_KEY_HANDLE;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::BCryptDestroyKey(h); }
};

}  // namespace handle_traits

using UniqueAlgorithm = UniqueResource<handle_traits::BcryptAlgorithm>;
using UniqueHash = UniqueResource<handle_traits::BcryptHash>;
using UniqueKey = UniqueResource<handle_traits::BcryptKey>;

}  // namespace valmorine
