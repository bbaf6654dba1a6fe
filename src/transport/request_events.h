// The completions of one asynchronous WinHTTP request, waited for one at a time with a
// deadline of the caller's. A synchronous request cannot be bounded: Wine waits for a header
// block without end (and keeps every header line it gets), and closing the handle from
// another thread does not end that wait.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/handles.h"
#include "transport/connection_teardown.h"
#include "transport/winhttp_handles.h"

namespace valmorine {

class RequestEvents {
public:
    // What the last awaited step ended with.
    struct Completion {
        bool failed = false;
        unsigned long error = 0;  // the platform's code when failed
        std::uint32_t value = 0;  // bytes available or read
        bool abandoned = false;   // the wait ended first: the step still runs in the platform
    };

    // Makes the owner of the request's completions and registers it on `request` (the status
    // callback and its context), or throws as a failed WinHTTP call does. The object lives
    // until both the caller's reference is gone and the platform has said the request handle
    // is closing, whichever comes last.
    static std::shared_ptr<RequestEvents> attach(HINTERNET request);

    // The value the platform hands back with every status of the request.
    DWORD_PTR context() const { return reinterpret_cast<DWORD_PTR>(this); }

    // Where an asynchronous read lands: memory of this object, which outlives a read that a
    // time-out abandoned (a buffer of the caller's might be gone when that read completes).
    // Holds up to `landing_size` bytes; the caller copies them out and wipes them.
    static constexpr std::uint32_t landing_size = 65536;
    char* landing() { return landing_.data(); }

    // Prepares for the next completion: call before the call that starts a step.
    void arm();

    // The completion of the step started since arm(), or a time-out (ERROR_WINHTTP_TIMEOUT)
    // once `limit` has passed without one. `give_up`, when given, is asked about every 50 ms
    // meanwhile; once it answers with a code, the wait ends as a failure with that code.
    Completion wait(std::chrono::milliseconds limit, const std::function<unsigned long()>& give_up = {});

    // Ends the request's connection, so that a step given up stops reading (see
    // connection_teardown.h); nothing happens before the request has connected.
    void tear_down();

    RequestEvents(const RequestEvents&) = delete;
    RequestEvents& operator=(const RequestEvents&) = delete;
    ~RequestEvents() { SecureZeroMemory(landing_.data(), landing_.size()); }

private:
    RequestEvents() = default;
    static void __stdcall on_status(HINTERNET handle, DWORD_PTR context, DWORD status, void* information, DWORD length);
    void complete(const Completion& completion);

    UniqueHandle signal_;
    std::array<char, landing_size> landing_{};
    std::mutex mutex_;
    Completion completion_;
    bool completed_ = false;  // completion_ holds the armed step's end
    bool signalled_ = false;  // signal_ is set
    DWORD caller_ = 0;        // the thread that armed the step
    HINTERNET request_ = nullptr;
    std::optional<ConnectionAddresses> connection_;  // told once the request is sent
    // The platform's own reference, dropped when the request handle closes.
    std::shared_ptr<RequestEvents> held_by_platform_;
};

}  // namespace valmorine
