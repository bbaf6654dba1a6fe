#include "transport/request_events.h"

#include <algorithm>

#include "transport/http_exchange.h"

namespace valmorine {

std::shared_ptr<RequestEvents> RequestEvents::attach(HINTERNET request) {
    std::shared_ptr<RequestEvents> events(new RequestEvents());
    events->signal_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!events->signal_) throw_winhttp_error();

    DWORD_PTR context = events->context();
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) throw_tls_error();
    events->request_ = request;
    if (WinHttpSetStatusCallback(
            request, &RequestEvents::on_status,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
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

RequestEvents::Completion RequestEvents::wait(std::chrono::milliseconds limit,
                                              const std::function<unsigned long()>& give_up) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (completed_) return completion_;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Completion{true, ERROR_WINHTTP_TIMEOUT, 0, true};
        const auto slice = give_up ? std::min(left, std::chrono::milliseconds(50)) : left;
        if (WaitForSingleObject(signal_.get(), static_cast<DWORD>(slice.count())) == WAIT_OBJECT_0) break;
        if (give_up) {
            if (const unsigned long code = give_up(); code != 0) return Completion{true, code, 0, true};
        }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    return completion_;
}

void RequestEvents::tear_down() {
    std::optional<ConnectionAddresses> connection;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        connection = connection_;
    }
    if (connection) shut_down_connection(*connection);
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
        case WINHTTP_CALLBACK_STATUS_REQUEST_SENT: {
            // Connected and sent: the addresses that name the connection, should it be given up.
            std::optional<ConnectionAddresses> connection = connection_addresses(events->request_);
            const std::lock_guard<std::mutex> lock(events->mutex_);
            events->connection_ = connection;
            break;
        }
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
