// The publishing tool's block maps: published beside the large objects, checked by verify,
// removed by prune with their object.
#include <gtest/gtest.h>

#include <string>

#include "block_maps.h"
#include "builder_fixture.h"
#include "formats/block_map.h"
#include "publication_check.h"
#include "release_history.h"
#include "trust/hex.h"
#include "trust/sha256.h"

namespace valmorine::builder {
namespace {
using namespace test;

std::string pack_bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761U + 1;
    for (char& c : out) {
        x = x * 1103515245U + 12345U;
        c = static_cast<char>(x >> 23);
    }
    return out;
}

constexpr std::size_t MiB = 1048576;

TEST_F(Workspace, MapsArePublishedForObjectsOfOneMebibyteAndMore) {
    const std::string big = pack_bytes(MiB + 5, 1);
    const std::string exact = pack_bytes(MiB, 2);
    const std::string small = pack_bytes(MiB - 1, 3);
    put(client() / "pack/big.pak", big);
    put(client() / "pack/copy.pak", big);  // one object, one map
    put(client() / "pack/exact.pak", exact);
    put(client() / "pack/small.pak", small);
    publish(1);
    const fs::path blocks = publication() / "blocks";
    EXPECT_FALSE(fs::exists(blocks / sha256_hex(small)));
    for (const std::string* object : {&big, &exact}) {
        const std::string sha = sha256_hex(*object);
        const BlockMap map = read_block_map(slurp(blocks / sha), object->size());
        EXPECT_EQ(map.block_size, 16384u);
        EXPECT_EQ(map, block_map_of_file(publication() / "objects" / sha, object->size()));
        const std::string first_block = object->substr(0, 16384);
        EXPECT_EQ(map.blocks.front().weak, weak_sum(first_block));
        // The strong sum is the first half of the block's SHA-256 as OpenSSL computes it.
        EXPECT_EQ(hex_encode(std::string(map.blocks.front().strong.begin(), map.blocks.front().strong.end())),
                  sha256_hex(first_block).substr(0, 32));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(blocks), fs::directory_iterator()), 2);
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
}

TEST_F(Workspace, VerifyReportsAMapThatLiesIsCutOrStray) {
    const std::string big = pack_bytes(2 * MiB, 4);
    put(client() / "big.pak", big);
    publish(1);
    const fs::path map = publication() / "blocks" / sha256_hex(big);
    const std::string good = slurp(map);

    std::string lying = good;
    lying[24 + 20 * 3 + 7] ^= 1;  // the strong sum of block 3
    put(map, lying);
    std::vector<std::string> problems = verify_publication(publication(), test_public_key());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Carte de blocs fausse : " + sha256_hex(big) + " (big.pak)");

    put(map, good.substr(0, good.size() - 1));
    problems = verify_publication(publication(), test_public_key());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Carte de blocs illisible : " + sha256_hex(big) + " (big.pak) : Carte de blocs invalide");

    put(map, good);
    put(publication() / "blocks" / "notes.txt", "x");
    problems = verify_publication(publication(), test_public_key());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Fichier parasite dans blocks : notes.txt");
}

TEST_F(Workspace, PruneRemovesAMapWithItsObject) {
    const std::string first = pack_bytes(MiB + 100, 5);
    const std::string second = pack_bytes(MiB + 100, 6);
    const std::string third = pack_bytes(MiB + 100, 7);
    put(client() / "a.pak", first);
    publish(1);
    put(client() / "a.pak", second);
    publish(2);
    put(client() / "a.pak", third);
    publish(3);
    const fs::path blocks = publication() / "blocks";
    ASSERT_TRUE(fs::exists(blocks / sha256_hex(first)));

    const PruneReport dry = prune_publication(publication(), test_public_key(), true);
    EXPECT_TRUE(fs::exists(blocks / sha256_hex(first)));
    const PruneReport report = prune_publication(publication(), test_public_key(), false);
    EXPECT_EQ(report.removed_bytes, dry.removed_bytes);
    EXPECT_EQ(report.removed_bytes,
              first.size() + block_map_header_bytes + block_count(first.size(), 16384) * block_map_entry_bytes);
    EXPECT_FALSE(fs::exists(publication() / "objects" / sha256_hex(first)));
    EXPECT_FALSE(fs::exists(blocks / sha256_hex(first)));
    EXPECT_TRUE(fs::exists(blocks / sha256_hex(second)));
    EXPECT_TRUE(fs::exists(blocks / sha256_hex(third)));
    EXPECT_TRUE(verify_publication(publication(), test_public_key()).empty());
}

}  // namespace
}  // namespace valmorine::builder
