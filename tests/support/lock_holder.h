// Runs tests/core/lock_holder in another process, holding a lock until released.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace valmorine::test {

class LockHolder : public HolderProcess {
public:
    // kind: "install", "shared" or "exclusive". Returns once the other process holds it.
    LockHolder(const std::wstring& kind, const std::filesystem::path& installation)
        : HolderProcess(program_folder() / L"lock_holder.exe", kind + L" \"" + installation.wstring() + L"\"") {}
};

}  // namespace valmorine::test
