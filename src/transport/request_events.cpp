#include "transport/request_events.h"

#include "transport/http_exchange.h"

namespace valmorine {

std::shared_ptr<RequestEvents> RequestEvents::attach(HINTERNET request) {
    std::shared_ptr<RequestEvents> events(new RequestEvents());
    events->signal_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!events->signal_) throw_winhttp_error();

    DWORD_PTR context = events->context();
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) throw_tls_error();
    if (WinHttpSetStatusCallback(request, &RequestEvents::on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        throw_tls_error();
    }
    // From here the platform may report on the request until its handle closes.
    events->held_by_platform_ = events;
    return events;
}

void RequestEvents::arm() {
    const std::lock_guard<std::mutex> lock(mutex_);
    completion_ = Completion{};
    completed_ = false;
    caller_ = GetCurrentThreadId();
    if (signalled_) {
        ResetEvent(signal_.get());
        signalled_ = false;
    }
}

RequestEvents::Completion RequestEvents::wait(std::chrono::milliseconds limit) {
    return wait_slice(limit).value_or(Completion{true, ERROR_WINHTTP_TIMEOUT, 0});
}

std::optional<RequestEvents::Completion> RequestEvents::wait_slice(std::chrono::milliseconds slice) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (completed_) return completion_;
    }
    const DWORD waited = WaitForSingleObject(signal_.get(), static_cast<DWORD>(slice.count()));
    if (waited != WAIT_OBJECT_0) return std::nullopt;
    const std::lock_guard<std::mutex> lock(mutex_);
    return completion_;
}

void RequestEvents::complete(const Completion& completion) {
    const std::lock_guard<std::mutex> lock(mutex_);
    completion_ = completion;
    completed_ = true;
    // A step whose data was already there completes inside the call, on the caller's thread:
    // no event to set nor to wait for. Under Wine each of them is a round trip to its server,
    // and a body arrives in thousands of such steps.
    if (GetCurrentThreadId() != caller_) {
        SetEvent(signal_.get());
        signalled_ = true;
    }
}

void __stdcall RequestEvents::on_status(HINTERNET, DWORD_PTR context, DWORD status, void* information, DWORD length) {
    auto* events = reinterpret_cast<RequestEvents*>(context);
    if (events == nullptr) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: events->complete(Completion{}); break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            events->complete(Completion{false, 0, *static_cast<const DWORD*>(information)});
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: events->complete(Completion{false, 0, length}); break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            events->complete(Completion{true, static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError, 0});
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
            // The last status of the request: the platform lets go of the object.
            const std::shared_ptr<RequestEvents> last = std::move(events->held_by_platform_);
            break;
        }
        default: break;
    }
}

}  // namespace valmorine
