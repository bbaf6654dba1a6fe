/*
 * Starts lock_holder.exe with two unique event names and returns from construction once the first
 * is signalled, by which time the lock is held. The release event exists before the process
 * starts, so its name can be opened at once. Releasing sets that event and waits for the process
 * to end.
 */
#include "support/lock_holder.h"

#include <stdexcept>

namespace valmorine::test {

LockHolder::LockHolder(const std::wstring& kind, const std::filesystem::path& installation) {
    const std::wstring ready_name = unique_name(L"Local\\ValmorineTestReady");
    release_name_ = unique_name(L"Local\\ValmorineTestRelease");
    release_event_ = CreateEventW(nullptr, TRUE, FALSE, release_name_.c_str());
    process_ = std::make_unique<ChildProcess>(
        program_folder() / L"lock_holder.exe",
        kind + L" \"" + installation.wstring() + L"\" " + ready_name + L" " + release_name_);
    if (!wait_for_event(ready_name, std::chrono::seconds(30))) {
        throw std::runtime_error("the lock holder did not take its lock");
    }
}

LockHolder::~LockHolder() {
    release();
    process_.reset();
    if (release_event_ != nullptr) CloseHandle(release_event_);
}

void LockHolder::release() {
    SetEvent(release_event_);
    if (WaitForSingleObject(process_->handle(), 0) == WAIT_TIMEOUT) process_->wait();
}

}  // namespace valmorine::test
