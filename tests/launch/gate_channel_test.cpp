// Exact reads from a real anonymous pipe, with a deadline and a watched process (here an
// event that the test sets in its place).
#include <gtest/gtest.h>

#include <windows.h>

#include <array>

#include "core/handles.h"
#include "launch/gate_channel.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

class PipeRead : public ::testing::Test {
protected:
    UniqueHandle read_end;
    UniqueHandle write_end;
    UniqueHandle game{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::array<unsigned char, 40> buffer{};

    void SetUp() override { ASSERT_TRUE(CreatePipe(read_end.put(), write_end.put(), nullptr, 4096)); }
    void send(std::string_view bytes) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(write_end.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    }
    bool read(std::uint64_t wait_ms = 2000) {
        return pipe_read_exact(read_end.get(), game.get(), buffer, GetTickCount64() + wait_ms);
    }
};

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

TEST_F(PipeRead, AWriteToAClosedReaderFails) {
    read_end.reset();
    const std::array<unsigned char, 4> message{'V', 'M', 'G', '1'};
    EXPECT_EQ(test::error_message([&] { pipe_write_all(write_end.get(), message); }), "Canal du moteur ferme");
}

}  // namespace
}  // namespace valmorine
