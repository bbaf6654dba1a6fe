// A hand-over that starts in a session without a display (a script's --self-update-only, a
// machine without a desktop), then a start with a display. The two halves run in one Wine
// prefix of their own through without-display.sh: the first while its Wine server has no
// display, the second on the tests' X display. They share the installation folder named by
// VALMORINE_DISPLAY_LESS_INSTALLATION (a Unix path).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/ascii.h"
#include "core/text.h"
#include "self_update_support.h"
#include "support/publisher.h"
#include "trust/sha256.h"
#include "window/window_driver.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_bytes;

enum : int { step = 206, patcher_version_line = 207 };

fs::path shared_installation() {
    const char* unix_path = std::getenv("VALMORINE_DISPLAY_LESS_INSTALLATION");
    if (unix_path == nullptr) throw std::runtime_error("run through without-display.sh");
    return fs::path(L"Z:" + widen_ascii(unix_path));
}

// The new version confirms before it needs a window: the hand-over completes, and its window,
// which cannot open, ends it. Nothing is held against it.
TEST(WithoutDisplay, AHandOverCompletes) {
    test::SelfInstallation installation;
    installation.publish_with_tool(test::newer_patcher());
    const std::string new_bytes = read_bytes(test::newer_patcher());
    EXPECT_EQ(installation.self_update_headless(), 0u) << read_bytes(installation.state(L"operation-error.txt"));
    ASSERT_TRUE(installation.watch_until(
        [&] {
            try {
                return read_bytes(installation.self(L"ready.json")).find(sha256_hex(new_bytes)) != std::string::npos &&
                       !fs::exists(installation.self(L"previous.bin")) && installation.running_processes().empty();
            } catch (const std::exception&) {
                return false;
            }
        },
        180s))
        << installation.seen();
    EXPECT_EQ(read_bytes(installation.target()), new_bytes);
    const std::string record = read_bytes(installation.self(L"handover.txt"));
    EXPECT_NE(record.find("outcome=confirmed\n"), std::string::npos) << record;
    EXPECT_NE(record.find("shown=0\n"), std::string::npos) << record;
    EXPECT_NE(record.find("failures=0\n"), std::string::npos) << record;

    // What the second half starts from.
    const fs::path shared = shared_installation();
    fs::create_directories(shared);
    fs::copy(installation.folder(), shared, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// The next start, with a display, is the new version; its window shows what became of the
// hand-over, once.
TEST(WithoutDisplay, ThenAWindowShowsTheNewVersionAndTheOutcome) {
    const fs::path installation = shared_installation();
    ASSERT_TRUE(fs::exists(installation / L"ValmorinePatcher.exe"));
    EXPECT_EQ(read_bytes(installation / L"ValmorinePatcher.exe"), read_bytes(test::newer_patcher()));
    {
        test::PatcherWindow window(installation / L"ValmorinePatcher.exe");
        EXPECT_TRUE(window.wait_text(step, L"Patcher mis \u00e0 jour : version 7 install\u00e9e\n", 120s));
        EXPECT_EQ(window.text(patcher_version_line), L"Patcher v7");
        window.screenshot("WithoutDisplay-then-window");
    }
    const std::string record = read_bytes(installation / L".valmorine" / L"self" / L"handover.txt");
    EXPECT_NE(record.find("shown=1\n"), std::string::npos) << record;
}

}  // namespace
}  // namespace valmorine
