// Checks shared by the transport tests: messages are asserted exactly, platform failures by
// their prefix and a bare decimal code (the codes themselves differ between Wine and Windows).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include <string>
#include "support/test_support.h"

#include "core/error.h"

namespace valmorine::test {

inline ::testing::AssertionResult is_platform_failure(const std::string& text, const std::string& prefix) {
    if (std::regex_match(text, std::regex(prefix + "[1-9][0-9]*"))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << text << "\" is not \"" << prefix << "\" and a code";
}

inline constexpr const char* tls_prefix = "Erreur HTTPS/TLS: ";

}  // namespace valmorine::test
