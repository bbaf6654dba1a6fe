#include "trust/sha256.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/handles.h"
#include "support/test_support.h"
#include "trust/hex.h"
#include "trust/sha256_engine.h"

namespace valmorine {
namespace {

using test::TempDir;
using test::write_bytes;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

constexpr char empty_digest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Bytes that differ from one block to the next, so a lost or repeated block shows.
std::string varied_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x9e3779b9u;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

class Sha256FileSizes : public ::testing::TestWithParam<std::size_t> {
protected:
    TempDir dir_;
};

TEST_P(Sha256FileSizes, EqualsTheDigestOfTheSameBytes) {
    const std::string bytes = varied_bytes(GetParam());
    write_bytes(dir_ / "data.bin", bytes);
    EXPECT_EQ(sha256_file_hex(dir_ / "data.bin"), sha256_hex(bytes));
}

// Reading the next block while the last one is hashed: two halves of the buffer in turn,
// whatever the buffer's size.
TEST_P(Sha256FileSizes, ReadAheadGivesTheSameDigest) {
    const std::string bytes = varied_bytes(GetParam());
    write_bytes(dir_ / "data.bin", bytes);
    // Halves of one byte are tried on the smallest files only: on the larger ones they
    // mean one read per byte, minutes under Wine; an odd small buffer stands in for them there.
    const std::size_t smallest = bytes.size() <= 4096 ? 2 : 4098;
    for (const std::size_t size : {smallest, std::size_t{2 * 65536}, std::size_t{3 * 65536}}) {
        std::vector<char> buffer(size);
        EXPECT_EQ(sha256_file_hex(
                      dir_ / "data.bin", buffer, [] { return false; }, ReadAhead::next_block),
                  sha256_hex(bytes))
            << size << "-byte buffer";
    }
}

// Around the 65536-byte block, and several blocks with a partial last one.
INSTANTIATE_TEST_SUITE_P(AroundBlocks, Sha256FileSizes,
                         ::testing::Values(0, 1, 65535, 65536, 65537, 2 * 65536, 5 * 65536 + 4321));

TEST(Sha256File, EmptyFileHasTheEmptyDigest) {
    TempDir dir;
    write_bytes(dir / "empty", "");
    EXPECT_EQ(sha256_file_hex(dir / "empty"), empty_digest);
}

TEST(Sha256File, HashesAFileThatAnotherHandleHoldsForWriting) {
    TempDir dir;
    write_bytes(dir / "in-use.bin", "abc");
    // A game client or an editor keeping the file open must not make it unreadable.
    UniqueFile writer(
        CreateFileW((dir / "in-use.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_EQ(sha256_file_hex(dir / "in-use.bin"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256File, MissingFileOrFolderCannotBeOpened) {
    TempDir dir;
    for (const auto& path : {dir / "missing.bin", dir.path()}) {
        EXPECT_THAT([&] { sha256_file_hex(path); }, ThrowsMessage<Error>(StrEq("Lecture pour SHA-256 impossible")))
            << path;
    }
}

TEST(Sha256File, FileHeldWithoutSharingCannotBeOpened) {
    TempDir dir;
    write_bytes(dir / "locked.bin", "abc");
    UniqueFile holder(CreateFileW((dir / "locked.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    EXPECT_THAT([&] { sha256_file_hex(dir / "locked.bin"); },
                ThrowsMessage<Error>(StrEq("Lecture pour SHA-256 impossible")));
}

// The form that many files share one buffer through: the same digest when never abandoned,
// nothing once abandoned, and not even an open when abandoned before it starts.
TEST(Sha256File, AbandonedReadEndsWithoutADigest) {
    TempDir dir;
    const std::string bytes = varied_bytes(5 * 65536 + 7);
    write_bytes(dir / "data.bin", bytes);
    std::vector<char> buffer(65536);
    int asked = 0;
    auto abandon_at = [&](int ask) {
        asked = 0;
        return [&asked, ask] { return ++asked >= ask; };
    };

    std::vector<char> pair(2 * 65536);  // for reading ahead

    EXPECT_EQ(sha256_file_hex(dir / "data.bin", buffer, [] { return false; }), sha256_hex(bytes));
    EXPECT_EQ(sha256_file_hex(dir / "data.bin", buffer, abandon_at(3)), std::nullopt);
    EXPECT_EQ(asked, 3);  // stopped there, two blocks in
    // Stopped with the next block's read still in flight: it is waited for, and the same
    // buffer serves at once for the next file.
    EXPECT_EQ(sha256_file_hex(dir / "data.bin", pair, abandon_at(3), ReadAhead::next_block), std::nullopt);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(sha256_file_hex(
                  dir / "data.bin", pair, [] { return false; }, ReadAhead::next_block),
              sha256_hex(bytes));

    UniqueFile holder(CreateFileW((dir / "data.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    EXPECT_EQ(sha256_file_hex(dir / "data.bin", buffer, abandon_at(1)), std::nullopt);
    for (const ReadAhead ahead : {ReadAhead::none, ReadAhead::next_block}) {
        EXPECT_THAT(
            [&] {
                sha256_file_hex(
                    dir / "data.bin", pair, [] { return false; }, ahead);
            },
            ThrowsMessage<Error>(StrEq("Lecture pour SHA-256 impossible")));
    }
}

// The hash state holds the last partial block of its input (a ticket, say): it lives in memory
// of the program's own, of the size the provider asks for, and is zero once the digest is out.
// Windows keeps the state there; Wine 8 ignores the buffer it is given and keeps its own.
TEST(Sha256Engine, TheHashObjectIsOursAndZeroedOnceFinished) {
    UniqueAlgorithm algorithm;
    ASSERT_GE(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0), 0);
    DWORD object_size = 0;
    ULONG answered = 0;
    ASSERT_GE(BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                                sizeof(object_size), &answered, 0),
              0);

    const std::string secret(32, '\x3C');
    detail::Sha256Engine engine;
    const std::span<const unsigned char> object = engine.hash_object();
    EXPECT_EQ(object.size(), object_size);
    engine.update(secret);
    const detail::Sha256Digest digest = engine.finish();
    EXPECT_EQ(hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())),
              sha256_hex(secret));
    EXPECT_EQ(std::count(object.begin(), object.end(), 0), static_cast<std::ptrdiff_t>(object.size()));
}

// A named pipe whose writer sends more than one block and then goes away: reading fails
// in the middle of the content, which a plain file under Wine cannot be made to do.
class BrokenPipe : public ::testing::Test {
protected:
    static constexpr std::size_t sent = 65536 + 1000;

    BrokenPipe()
        : name_(L"\\\\.\\pipe\\" + test::unique_name(L"valmorine-sha256")),
          server_(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0,
                                   nullptr)) {}

    void SetUp() override {
        ASSERT_TRUE(server_);
        writer_ = std::thread([this] {
            if (!ConnectNamedPipe(server_.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
                return;
            }
            const std::string bytes = varied_bytes(sent);
            DWORD written = 0;
            WriteFile(server_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            FlushFileBuffers(server_.get());  // returns once the reader has taken everything
            server_.reset();
        });
    }

    void TearDown() override {
        // Should the reader never have come, stand in for it so that the writer ends.
        UniqueFile reader(CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (reader) {
            std::string block(65536, '\0');
            DWORD read = 0;
            while (ReadFile(reader.get(), block.data(), 65536, &read, nullptr) && read > 0) {}
        }
        if (writer_.joinable()) writer_.join();
    }

    std::wstring name_;
    UniqueFile server_;
    std::thread writer_;
};

TEST_F(BrokenPipe, ReadFailingBeforeTheEndIsIncomplete) {
    EXPECT_THAT([&] { sha256_file_hex(name_); }, ThrowsMessage<Error>(StrEq("Lecture SHA-256 incomplete")));
}

}  // namespace
}  // namespace valmorine
