/*
 * Runs the window's network steps against a transport that answers from a table: the manifest
 * fetch with its retries, the probe for a newer patcher, and the launcher's published texts. Each
 * test fills the table with bodies or with functions that throw a chosen HTTP status. It then
 * checks the result or the error text, and often which resources were requested and with what size
 * limit. Waits are passed in as a callback in the retry tests, so no time is spent.
 */
#include "operations/window_operations.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "core/error.h"
#include "install/installer.h"
#include "support/test_support.h"
#include "transport/transport.h"

namespace valmorine {
namespace {

using namespace std::chrono_literals;

// A transport whose resources answer from a table; a missing one is HTTP 404.
struct TableTransport final : Transport {
    // Each answer is a function of the limit, so an entry can throw a status as well as return a
    // body.
    std::map<std::string, std::function<std::string(std::uint32_t)>> resources;
    std::vector<std::pair<std::string, std::uint32_t>> fetched;

    std::string fetch_metadata(std::string_view resource, std::uint32_t limit) override {
        // Recorded before the lookup, so a request that ends in 404 is listed too.
        fetched.emplace_back(std::string(resource), limit);
        const auto found = resources.find(std::string(resource));
        if (found == resources.end()) throw HttpError(404);
        return found->second(limit);
    }
    void download_object(const FileEntry&, const std::filesystem::path&, const CancelPredicate&,
                         const ProgressCallback&) override {
        // None of these steps may download an object; one that tried would meet an exception that
        // is not an HttpError.
        throw std::logic_error("no object here");
    }
};

TEST(ManifestRetries, ThreeAttemptsWith300MillisecondWaits) {
    // With two failures, attempts 1 and 2 throw, each is followed by a wait, and attempt 3
    // succeeds. With three, the last error comes out at once, with no wait after it.
    const struct {
        int failures;          // attempts that fail before one succeeds
        bool cancel_at_first;  // the cancel flag is set while the first attempt fails
        int attempts;
        int waits;
        std::string outcome;
    } cases[] = {
        {0, false, 1, 0, "ok"},
        {2, false, 3, 2, "ok"},
        {3, false, 3, 2, "Serveur de mises a jour : HTTP 503"},
        {5, true, 1, 0, "Serveur de mises a jour : HTTP 503"},
    };
    for (const auto& c : cases) {
        int attempts = 0;
        std::vector<std::chrono::milliseconds> waits;
        bool cancel = false;
        const std::string outcome = test::error_message([&] {
            with_manifest_retries(
                [&]() -> PublishedRelease {
                    ++attempts;
                    // The flag is raised inside the attempt, so cancellation has to be noticed
                    // after the failure and before the first wait. The caller still gets the HTTP
                    // error itself.
                    if (c.cancel_at_first) cancel = true;
                    if (attempts <= c.failures) throw HttpError(503);
                    return {};
                },
                [&] { return cancel; }, [&](std::chrono::milliseconds pause) { waits.push_back(pause); });
        });
        EXPECT_EQ(outcome == test::no_error ? "ok" : outcome, c.outcome) << c.failures;
        EXPECT_EQ(attempts, c.attempts) << c.failures;
        // Checks the length of each wait as well as their number.
        EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(static_cast<std::size_t>(c.waits), 300ms));
    }
}

TEST(ManifestRetries, OtherExceptionsAreNotRetried) {
    int attempts = 0;
    // The exception must also arrive with its own type, not wrapped in another.
    EXPECT_THROW(with_manifest_retries(
                     [&]() -> PublishedRelease {
                         ++attempts;
                         throw std::runtime_error("not ours");
                     },
                     [] { return false; }, [](std::chrono::milliseconds) {}),
                 std::runtime_error);
    EXPECT_EQ(attempts, 1);
}

TEST(ManifestRetries, ABrokenInstalledStateFailsBeforeAnyFetch) {
    test::TempDir dir;
    test::write_bytes(dir / L".valmorine" / L"installed.rpm", "not a signed state\n");
    Installer installer(dir.path(), VALMORINE_TEST_PUBLIC_KEY);
    TableTransport transport;
    // Both resources would answer if asked, so the empty request list below shows that the failure
    // came from the installed state and not from a 404.
    transport.resources["manifest.rpm"] = [](std::uint32_t) { return std::string("VALMORINE\t1\n"); };
    transport.resources["manifest.sig"] = [](std::uint32_t) { return std::string(64, '\0'); };
    EXPECT_NE(
        test::error_message([&] { fetch_published_release_with_retries(installer, transport, [] { return false; }, Channel::live); }),
        test::no_error);
    // The installed state is read once, before the attempts: nothing was fetched, nothing retried.
    EXPECT_TRUE(transport.fetched.empty());
}

TEST(SelfUpdateProbe, NoDescriptorOn404OtherStatusesFail) {
    TableTransport transport;
    EXPECT_FALSE(probe_self_update(transport, "00", {}).has_value());
    // Stops here if the count is wrong, since the next line indexes the list. One entry also means
    // that the signature is not requested once the descriptor is missing.
    ASSERT_EQ(transport.fetched.size(), 1u);
    EXPECT_EQ(transport.fetched[0], (std::pair<std::string, std::uint32_t>{"self.rpm", 1024}));

    transport.resources["self.rpm"] = [](std::uint32_t) -> std::string { throw HttpError(500); };
    EXPECT_EQ(test::error_message([&] { probe_self_update(transport, "00", {}); }),
              "Serveur de mises a jour : HTTP 500");
}

TEST(LauncherContentStep, AppliesWhatThePolicyAdmitsWithin4096Bytes) {
    TableTransport transport;
    std::string body =
        "VALMORINE-CONTENT\t1\nNEWS\tDu neuf\nSTATUS\tEn ligne\nCOMMUNITY\thttps://valmorine.example/\n"
        "COMMUNITY\thttp://plain.example/\nEVENTS\tjamais lu\n";
    // The body is captured by reference and must outlive the calls to the transport.
    transport.resources["launcher.txt"] = [&](std::uint32_t) { return body; };
    LauncherTexts texts = initial_launcher_texts("https://old.example/");
    // The call fails, yet the lines before the refused one stay applied: news, status and the
    // first website are new. The EVENTS line after it has no effect, so the calendar keeps its
    // initial text.
    EXPECT_NE(test::error_message([&] { apply_published_launcher_content(transport, texts); }), test::no_error);
    EXPECT_EQ(transport.fetched.back(), (std::pair<std::string, std::uint32_t>{"launcher.txt", 4096}));
    EXPECT_EQ(texts.news, "Du neuf");
    EXPECT_EQ(texts.status_text, "\u00c9tat annonc\u00e9 : En ligne");
    EXPECT_EQ(texts.website, "https://valmorine.example/");  // the plain HTTP line was refused
    EXPECT_EQ(texts.events, "Le calendrier n'est pas disponible pour le moment.");
}

TEST(LauncherContentStep, InitialTexts) {
    // Without a configured address the website stays empty, while the other texts get their
    // placeholders.
    const LauncherTexts texts = initial_launcher_texts("");
    EXPECT_EQ(texts.news, "Les actualit\u00e9s ne sont pas disponibles pour le moment.");
    EXPECT_EQ(texts.status_text, "\u00c9tat du jeu non communiqu\u00e9");
    EXPECT_EQ(texts.website, "");
}

}  // namespace
}  // namespace valmorine
