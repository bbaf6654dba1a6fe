// The installation lock: one patcher operation at a time per installation, across processes
// and threads. It is never waited for: the loser fails at once.
#pragma once

#include <filesystem>

#include "core/handles.h"

namespace valmorine {

class InstallLock {
public:
    // Takes the lock or throws. The owning thread may take it again (ownership is counted).
    explicit InstallLock(const std::filesystem::path& installation);

    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

private:
    UniqueHandle mutex_;  // declared first: closed after the ownership is released
    MutexOwnership ownership_;
};

}  // namespace valmorine
