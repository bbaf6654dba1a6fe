/*
 * Moves whole messages across the two pipes by polling. Both functions keep a running byte count
 * over partial transfers, sleep 10 ms when they must wait, and give up on the deadline or the end
 * of the process.
 */
#include "launch/gate_channel.h"

#include <algorithm>

#include "core/error.h"

namespace valmorine {

bool pipe_read_exact(HANDLE pipe, HANDLE process, ByteSpan buffer, std::uint64_t deadline) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        if (GetTickCount64() >= deadline) break;
        // A zero timeout only samples the handle: WAIT_TIMEOUT means the process still runs, and
        // any other result ends the read.
        if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT) break;
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) {
            Sleep(10);
            continue;
        }
        // Capped by what is still missing, so later bytes stay in the pipe: with 30 of 40 received
        // and 25 available, 10 are read.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, buffer.size() - got));
        DWORD read = 0;
        if (!ReadFile(pipe, buffer.data() + got, wanted, &read, nullptr) || read == 0) return false;
        got += read;
    }
    return got == buffer.size();
}

void pipe_write_all(HANDLE pipe, HANDLE process, ConstByteSpan message, std::uint64_t deadline) {
    std::size_t sent = 0;
    for (;;) {
        DWORD written = 0;
        if (!WriteFile(pipe, message.data() + sent, static_cast<DWORD>(message.size() - sent), &written, nullptr)) {
            break;
        }
        // A successful write may have taken only part of the message, or nothing, so the next
        // round resumes after the bytes accepted.
        sent += written;
        if (sent == message.size()) return;
        // The pipe is full: the game has not read what it was sent.
        if (GetTickCount64() >= deadline || WaitForSingleObject(process, 0) != WAIT_TIMEOUT) break;
        Sleep(10);
    }
    throw Error("Canal du moteur ferme");
}

}  // namespace valmorine
