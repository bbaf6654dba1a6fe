// What the native tests of the publishing tool share: the test key, small file helpers and a
// workspace of unique folders with a client folder and a publication folder.
#pragma once

#include <stdlib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "key_file.h"
#include "publication_files.h"
#include "publication_steps.h"
#include "release_publication.h"

namespace valmorine::builder::test {
namespace fs = std::filesystem;

inline const std::string source = VALMORINE_SOURCE_DIR;

inline std::string slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

inline void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string test_public_key() {
    std::string text = slurp(source + "/tests/keys/test-public.hex");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// What the tool tells the operator on the side, for tests that look at what it publishes.
inline std::ostream discarded_notes(nullptr);

inline KeyPair test_key() { return parse_private_key_pem(slurp(source + "/tests/keys/test-private.pem")); }

inline std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(no error)";
}

class Workspace : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/valmorine-builder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(client());
    }
    void TearDown() override {
        set_step_hook(nullptr);
        fs::remove_all(root_);
    }

    fs::path client() const { return root_ / "client"; }
    fs::path publication() const { return root_ / "pub"; }
    ReleaseRequest request(std::uint64_t sequence) const {
        return {client(), publication(), sequence, "r" + std::to_string(sequence), "Label", 1, {}};
    }
    Release publish(std::uint64_t sequence) {
        std::ostringstream notes;
        return publish_release(request(sequence), test_key(), notes);
    }
    std::string publish_failure(const ReleaseRequest& wanted) {
        std::ostringstream notes;
        return message_of([&] { publish_release(wanted, test_key(), notes); });
    }

    fs::path root_;
};

}  // namespace valmorine::builder::test
