// How much of a body to ask for at once. Under Wine an asynchronous request that asks what has
// arrived goes through a worker thread each time the platform's 8 KiB buffer has run dry, so
// a body read 8 KiB at a time, each after such a question, crosses a loopback link at a third
// of its speed. Once the body flows, a read asks for a block at once, sized to what the line
// delivered: small enough that it still returns well within the receive time-out.
#pragma once

#include <chrono>
#include <cstdint>

namespace valmorine {

// The bytes the next read asks for without asking what has arrived first, or 0 to ask first:
// what the line delivers in a quarter of a second at the pace of the last read (`bytes` in
// `elapsed`, the question included), at most `block`; 0 below 16 KiB, where a slow line or a
// trickle keeps the reads that return whatever has arrived.
std::uint32_t next_direct_read(std::uint64_t bytes, std::chrono::microseconds elapsed, std::uint32_t block);

}  // namespace valmorine
