// Runs tests/core/lock_holder in another process, holding a lock until released.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/test_support.h"

namespace valmorine::test {

class LockHolder {
public:
    // kind: "install", "shared" or "exclusive". Returns once the other process holds it.
    LockHolder(const std::wstring& kind, const std::filesystem::path& installation);
    ~LockHolder();

    void release();                     // lets the holder end normally
    void kill() { process_->kill(); }   // the holder dies holding its lock

private:
    std::wstring release_name_;
    HANDLE release_event_ = nullptr;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace valmorine::test
