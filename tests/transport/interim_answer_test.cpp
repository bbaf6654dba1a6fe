// Interim answers (1xx) before the final one, as some proxies and servers send them: the
// request ends with the final answer where the platform skips them, or fails where it cannot
// (Wine 8 fails a "100 Continue" with 12152 and hands "102" or "103" over as the answer, whose
// status is then refused; see docs/wine.md). An interim answer never passes for the final
// one: never an empty body returned, never a byte of it written as the object.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>

#include "doubles/scripted_server.h"
#include "transport/win_transport.h"
#include "transport_expectations.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {

using test::error_message;
using test::is_platform_failure;
using test::ScriptedServer;

struct Interim {
    std::string name;
    std::string answers;  // the script's "interim" list
};

void PrintTo(const Interim& c, std::ostream* out) { *out << c.name; }

class InterimAnswers : public testing::TestWithParam<Interim> {};

TEST_P(InterimAnswers, GiveTheFinalAnswerOrAPlatformFailure) {
    ScriptedServer server(R"({"/manifest.rpm": [{"body": "the final body", "interim": )" + GetParam().answers + "}]}");
    WinTransport transport(server.url("/"), OriginMode::development);
    std::string body;
    const std::string failure = error_message([&] { body = transport.fetch_metadata("manifest.rpm", 8388608); });
    if (failure.empty()) {
        EXPECT_EQ(body, "the final body");
    } else if (!std::regex_match(failure, std::regex("Serveur de mises a jour : HTTP 1[0-9][0-9]"))) {
        EXPECT_TRUE(is_platform_failure(failure, test::tls_prefix)) << failure;
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_P(InterimAnswers, NeverPassForAnObject) {
    test::TempDir staging;
    const std::string body = test::patterned_bytes(5000);
    const FileEntry entry{"data/interim.bin", sha256_hex(body), body.size()};
    ScriptedServer server("{\"/objects/" + entry.sha256 + R"(": [{"body_file": "object.bin", "interim": )" +
                          GetParam().answers + "}]}");
    test::write_bytes(server.folder() / L"object.bin", body);
    WinTransport transport(server.url("/"), OriginMode::development);
    const auto temporary = staging / L"interim.bin";
    const std::string failure = error_message([&] {
        transport.download_object(
            entry, temporary, [] { return false; }, [](const Progress&) {});
    });
    if (failure.empty()) {
        EXPECT_EQ(test::read_bytes(temporary), body);
        return;
    }
    if (failure != "Objet indisponible ou statut HTTP invalide") {
        EXPECT_TRUE(is_platform_failure(failure, test::tls_prefix)) << failure;
    }
    // Whatever stays for the next attempt is the object's beginning, if anything.
    if (std::filesystem::exists(temporary)) {
        const std::string held = test::read_bytes(temporary);
        EXPECT_EQ(held, body.substr(0, held.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, InterimAnswers,
                         testing::Values(Interim{"one_continue", "[100]"}, Interim{"two_continues", "[100, 100]"},
                                         Interim{"processing", "[102]"},
                                         Interim{"early_hints", R"([[103, [["Link", "</a.css>; rel=preload"]]]])"}),
                         [](const testing::TestParamInfo<Interim>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace valmorine
