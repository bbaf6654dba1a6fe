#include "state/stage_lock.h"

#include "core/error.h"
#include "core/text.h"
#include "state/state_folder.h"

namespace valmorine {
namespace {

constexpr DWORD poll_ms = 100;

bool taken(DWORD result) { return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED; }

[[noreturn]] void operation_in_progress() {
    throw Error("Une autre operation du patcher est en cours ; reessayez dans un instant");
}

}  // namespace

StageLock::StageLock(const std::filesystem::path& installation, Holder holder) {
    const std::wstring identity = widen_ascii(install_identity(installation));
    mutex_.reset(CreateMutexW(nullptr, FALSE, (L"Local\\ValmorineStage_" + identity).c_str()));
    if (!mutex_) throw Error("Verrou installation indisponible");
    // Manual reset: it stays set until the update has the lock, however often the preload looks.
    give_way_.reset(CreateEventW(nullptr, TRUE, FALSE, (L"Local\\ValmorineStageGiveWay_" + identity).c_str()));
    if (!give_way_) throw Error("Verrou installation indisponible");

    DWORD result = WaitForSingleObject(mutex_.get(), 0);
    if (!taken(result) && holder == Holder::update) {
        const auto deadline = std::chrono::steady_clock::now() + preload_give_way_wait;
        while (!taken(result) && std::chrono::steady_clock::now() < deadline) {
            // Set again each round: a preload that started meanwhile may have found it clear.
            SetEvent(give_way_.get());
            result = WaitForSingleObject(mutex_.get(), poll_ms);
        }
        ResetEvent(give_way_.get());
    }
    if (!taken(result)) operation_in_progress();
    ownership_ = MutexOwnership(mutex_.get());
}

bool StageLock::give_way_requested() const { return WaitForSingleObject(give_way_.get(), 0) == WAIT_OBJECT_0; }

}  // namespace valmorine
