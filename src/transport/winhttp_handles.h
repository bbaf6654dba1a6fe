// Owners of the WinHTTP sessions, connections and requests of the transport.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "core/handles.h"

namespace valmorine {

namespace handle_traits {

struct WinHttp {
    using handle_type = HINTERNET;
    static handle_type invalid() noexcept { return nullptr; }
    static void close(handle_type h) noexcept { ::WinHttpCloseHandle(h); }
};

}  // namespace handle_traits

using UniqueInternet = UniqueResource<handle_traits::WinHttp>;

}  // namespace valmorine
