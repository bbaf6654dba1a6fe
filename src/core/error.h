// The exception types through which every failure of the patcher travels.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace valmorine {

// The program's own failure: a fixed French message in UTF-8.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// An update refused because game sessions of the installation hold the session lock;
// callers that defer instead of failing catch it before Error.
class SessionsActive : public Error {
public:
    SessionsActive();
};

// An update-server response with an unexpected status.
class HttpError : public Error {
public:
    explicit HttpError(std::int32_t status);
    std::int32_t status() const noexcept { return status_; }

private:
    std::int32_t status_;
};

// The text that reports a caught exception: its message, or "Unknown exception" when it
// carries none.
std::string exception_text(const std::exception& failure);

}  // namespace valmorine
