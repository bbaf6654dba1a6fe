#include "state/install_lock.h"

#include "core/error.h"
#include "core/text.h"
#include "state/state_folder.h"

namespace valmorine {

InstallLock::InstallLock(const std::filesystem::path& installation) {
    // "Local\" keeps the lock inside the user's logon session.
    const std::wstring name = L"Local\\ValmorineInstall_" + widen_ascii(install_identity(installation));
    mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex_) throw Error("Verrou installation indisponible");
    const DWORD result = WaitForSingleObject(mutex_.get(), 0);
    // An abandoned mutex was left by a patcher that died: it is ours now.
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
        throw Error("Une autre operation du patcher est en cours ; reessayez dans un instant");
    }
    ownership_ = MutexOwnership(mutex_.get());
}

}  // namespace valmorine
