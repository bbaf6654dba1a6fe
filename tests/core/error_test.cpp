/*
 * Both throws are caught as `const Error&`, so a type that stopped deriving from Error would
 * escape the handler and fail its test. Messages are compared whole, accents left out, so
 * rewording one means changing the expected text here too.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace valmorine {
namespace {

TEST(Errors, HttpErrorCarriesStatusAndIsCaughtAsError) {
    try {
        throw HttpError(404);
    } catch (const Error& failure) {
        EXPECT_STREQ(failure.what(), "Serveur de mises a jour : HTTP 404");
        const auto* http = dynamic_cast<const HttpError*>(&failure);
        ASSERT_NE(http, nullptr);
        EXPECT_EQ(http->status(), 404);
    }
}

TEST(Errors, SessionsActiveHasItsFixedMessageAndIsAnError) {
    try {
        throw SessionsActive();
    } catch (const Error& failure) {
        EXPECT_STREQ(failure.what(),
                     "Mise a jour differee : fermez toutes les sessions de jeu de cette "
                     "installation. Le patcher reessaiera automatiquement.");
    }
}

TEST(Errors, ExceptionTextUsesTheMessageOrUnknown) {
    EXPECT_EQ(exception_text(Error("Chemin invalide")), "Chemin invalide");
    EXPECT_EQ(exception_text(std::runtime_error("")), "Unknown exception");
    // The standard leaves the exact wording of what() to the library, so the test looks only for
    // the "remove" passed in.
    const std::filesystem::filesystem_error fs_error("remove", std::filesystem::path(L"C:\\x"),
                                                     std::make_error_code(std::errc::permission_denied));
    EXPECT_NE(exception_text(fs_error).find("remove"), std::string::npos);
}

}  // namespace
}  // namespace valmorine
