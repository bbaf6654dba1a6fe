// How much of a body to ask for at once. Under Wine an asynchronous request that asks what has
// arrived goes through a worker thread each time the platform's 8 KiB buffer has run dry, so
// a body read 8 KiB at a time, each after such a question, crosses a loopback link at a third
// of its speed. Once the body flows, a read asks for a block at once, sized to what the line
// delivered: small enough that it still returns well within the receive time-out. Such a read
// returns only once it is full (Wine's does), so its size must follow the line's pace, never
// one read's: the bytes that came with the header block, or that waited in a buffer, come back
// at once whatever the line does, and a 2 KB/s line asked for 64 KiB takes 32 s to fill it.
#pragma once

#include <chrono>
#include <cstdint>

namespace valmorine {

// The bytes the next read asks for without asking what has arrived first, or 0 to ask first:
// what the line delivers in a quarter of a second at the pace of `bytes` in `elapsed`, at most
// `block`; 0 below 16 KiB, where a slow line or a trickle keeps the reads that return whatever
// has arrived.
std::uint32_t next_direct_read(std::uint64_t bytes, std::chrono::microseconds elapsed, std::uint32_t block);

// The pace of one body as its reads saw it. The first read's bytes were there before the
// measure began (they came with the header block), so the pace counts from the end of the
// first read, over the last one to two seconds of reads, which the line, not a buffer, filled.
class ReadPace {
public:
    using Clock = std::chrono::steady_clock;

    // After each read: the body bytes read so far and the time the read returned.
    void note(std::uint64_t received, Clock::time_point now);

    // The size of the next read without a question first, or 0 (see next_direct_read).
    std::uint32_t direct_read(std::uint32_t block) const;

private:
    struct Mark {
        Clock::time_point time;
        std::uint64_t bytes = 0;
    };
    bool started_ = false;
    Mark older_;  // where the estimate starts
    Mark newer_;  // where the next estimate will start, once it is a second old
    Mark last_;
};

}  // namespace valmorine
