// The private channel as the gate protocol sees it: exact reads with a deadline, whole writes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "launch/gate_messages.h"

namespace valmorine {

class GateChannel {
public:
    virtual ~GateChannel() = default;
    // True when every byte arrived before the deadline (system tick count, milliseconds).
    virtual bool read_exact(ByteSpan buffer, std::uint64_t deadline) = 0;
    // The whole message, within a bounded time; throws "Canal du moteur ferme" when it cannot.
    virtual void write_all(ConstByteSpan message) = 0;
};

// How long one message to the game may wait for room in the downstream pipe.
inline constexpr std::uint64_t gate_write_ms = 3000;

// Reads from the upstream pipe while the game (any waitable handle that is signalled when it
// ends) runs; polls every 10 ms rather than blocking, so a silent game cannot hold the
// patcher past the deadline.
bool pipe_read_exact(HANDLE pipe, HANDLE process, ByteSpan buffer, std::uint64_t deadline);
// Writes the whole message to the downstream pipe, whose end is in non-blocking mode: while
// the game does not read, what does not fit is tried again every 10 ms, so a game that stops
// reading cannot hold the session. "Canal du moteur ferme" when a write fails, the deadline
// passes first or the game ends first (a child of the game may still hold the other end).
void pipe_write_all(HANDLE pipe, HANDLE process, ConstByteSpan message, std::uint64_t deadline);

// The patcher's two pipe ends of one session; owns neither.
class PipeChannel final : public GateChannel {
public:
    PipeChannel(HANDLE upstream_read, HANDLE downstream_write, HANDLE process) noexcept
        : upstream_read_(upstream_read), downstream_write_(downstream_write), process_(process) {}
    bool read_exact(ByteSpan buffer, std::uint64_t deadline) override {
        return pipe_read_exact(upstream_read_, process_, buffer, deadline);
    }
    void write_all(ConstByteSpan message) override {
        pipe_write_all(downstream_write_, process_, message, GetTickCount64() + gate_write_ms);
    }

private:
    HANDLE upstream_read_;
    HANDLE downstream_write_;
    HANDLE process_;
};

}  // namespace valmorine
