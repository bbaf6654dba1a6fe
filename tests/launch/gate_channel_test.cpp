// Exact reads from and whole writes to a real anonymous pipe, with a deadline and a watched
// process (here an event that the test sets in its place).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <future>
#include <string>

#include "core/handles.h"
#include "launch/gate_channel.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

class PipeRead : public ::testing::Test {
protected:
    UniqueHandle read_end;
    UniqueHandle write_end;
    // A manual-reset event, not set at first: once set it stays set, as a process handle does
    // after the process ends.
    UniqueHandle game{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Its size is the message length: each read wants exactly 40 bytes.
    std::array<unsigned char, 40> buffer{};

    void SetUp() override { ASSERT_TRUE(CreatePipe(read_end.put(), write_end.put(), nullptr, 4096)); }
    void send(std::string_view bytes) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(write_end.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    }
    // pipe_read_exact takes a point in time on the GetTickCount64 clock, not a duration.
    bool read(std::uint64_t wait_ms = 2000) {
        return pipe_read_exact(read_end.get(), game.get(), buffer, GetTickCount64() + wait_ms);
    }
};

// The pieces of 15 and 25 bytes make up the 40; the four bytes of "next" must stay in the pipe.
TEST_F(PipeRead, AWholeMessageInPieces) {
    send(std::string(15, 'a'));
    send(std::string(25, 'b'));
    send("next");
    EXPECT_TRUE(read());
    EXPECT_EQ(buffer[14], 'a');
    EXPECT_EQ(buffer[39], 'b');
    DWORD waiting = 0;
    ASSERT_TRUE(PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &waiting, nullptr));
    EXPECT_EQ(waiting, 4u);  // never reads past the message
}

TEST_F(PipeRead, WhatWasWrittenBeforeTheWriterClosedIsStillRead) {
    send(std::string(40, 'c'));
    write_end.reset();
    EXPECT_TRUE(read());
    EXPECT_EQ(buffer[39], 'c');
}

// Only 20 of 40 bytes ever come. Half of the 60-second limit is a wide margin for telling an
// immediate end from a wait.
TEST_F(PipeRead, ABrokenPipeEndsTheReadAtOnce) {
    send(std::string(20, 'd'));
    write_end.reset();
    const std::uint64_t start = GetTickCount64();
    EXPECT_FALSE(read(60000));
    EXPECT_LT(GetTickCount64() - start, 30000u) << "waited for the deadline instead";
}

TEST_F(PipeRead, TheDeadlineAndTheGamesEndStopTheRead) {
    send(std::string(20, 'e'));
    EXPECT_FALSE(read(300));
    SetEvent(game.get());
    send(std::string(20, 'f'));
    EXPECT_FALSE(read());
}

// A failed write throws, whereas a failed read returns false.
TEST_F(PipeRead, AWriteToAClosedReaderFails) {
    read_end.reset();
    const std::array<unsigned char, 4> message{'V', 'M', 'G', '1'};
    EXPECT_EQ(
        test::error_message([&] { pipe_write_all(write_end.get(), game.get(), message, GetTickCount64() + 60000); }),
        "Canal du moteur ferme");
}

// The patcher's write end as the launch sets it: non-blocking. Nobody reads until the test says.
class PipeWrite : public PipeRead {
protected:
    std::array<unsigned char, 72> message{'V', 'M', 'G', '1'};

    void SetUp() override {
        PipeRead::SetUp();
        // Without PIPE_NOWAIT a write to a full pipe would block inside the system call, where
        // neither the deadline nor the game's end could stop it.
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        ASSERT_TRUE(SetNamedPipeHandleState(write_end.get(), &mode, nullptr, nullptr));
    }
    std::string write(std::uint64_t wait_ms) {
        return test::error_message(
            [&] { pipe_write_all(write_end.get(), game.get(), message, GetTickCount64() + wait_ms); });
    }
    // Writes messages with no time to wait until one does not fit; returns how many did.
    int fill() {
        for (int written = 0; written < 4096; ++written) {
            if (write(0) != test::no_error) return written;
        }
        // The pipe never filled; the callers' check for a positive count then fails.
        return -1;
    }
};

TEST_F(PipeWrite, AReaderThatStopsReadingFailsTheWriteAtTheDeadline) {
    const int fitted = fill();
    ASSERT_GT(fitted, 0);
    // 56 messages take 4032 bytes; the remaining 64 cannot hold another 72.
    EXPECT_LE(fitted, 4096 / 72) << "more than the pipe's buffer was taken";
    EXPECT_EQ(write(300), "Canal du moteur ferme");
}

TEST_F(PipeWrite, TheGamesEndStopsAWriteThatWaitsForRoom) {
    ASSERT_GT(fill(), 0);
    SetEvent(game.get());
    const std::uint64_t start = GetTickCount64();
    EXPECT_EQ(write(60000), "Canal du moteur ferme");
    EXPECT_LT(GetTickCount64() - start, 30000u) << "waited for the deadline instead";
}

TEST_F(PipeWrite, AWriteThatWaitedForRoomIsWhole) {
    const int fitted = fill();
    ASSERT_GT(fitted, 0);
    // Marks only the message that has to wait; those already sent have 0 in this place.
    message[4] = 0xEE;
    // The reader takes everything sent so far and the message that waited for room.
    const std::size_t expected = (static_cast<std::size_t>(fitted) + 1) * message.size();
    auto reader = std::async(std::launch::async, [&] {
        std::string got;
        std::array<char, 512> block{};
        while (got.size() < expected) {
            DWORD read = 0;
            // Asks for no more than is still expected, since a further read would block while the
            // write end is open.
            if (!ReadFile(read_end.get(), block.data(),
                          static_cast<DWORD>(std::min(block.size(), expected - got.size())), &read, nullptr)) {
                break;
            }
            got.append(block.data(), read);
        }
        return got;
    });
    EXPECT_EQ(write(60000), test::no_error);
    const std::string got = reader.get();
    ASSERT_EQ(got.size(), expected);
    // With 56 fitted, 4104 bytes arrive and the mark is at 4036. A fragment left by the refused
    // write in fill would shift it.
    EXPECT_EQ(static_cast<unsigned char>(got[got.size() - 72 + 4]), 0xEE);
    EXPECT_EQ(static_cast<unsigned char>(got[4]), 0);
}

}  // namespace
}  // namespace valmorine
