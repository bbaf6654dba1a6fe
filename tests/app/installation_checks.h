// What the end-to-end install tests set up and check: an installation configured for an nginx
// origin, the client folder the publishing tool reads, the files installed, the result file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/nginx_origin.h"
#include "support/patcher_runner.h"
#include "support/test_support.h"

namespace valmorine::test {

using ClientFiles = std::map<std::wstring, std::string>;

inline void write_client(const std::filesystem::path& folder, const ClientFiles& files) {
    std::filesystem::remove_all(folder);
    for (const auto& [name, bytes] : files) write_bytes(folder / name, bytes);
}

// Every file of the release is there with its bytes; `gone` names must not exist.
inline void expect_installed(const std::filesystem::path& installation, const ClientFiles& files,
                             const std::vector<std::wstring>& gone = {}) {
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(std::filesystem::exists(installation / name)) << std::filesystem::path(name).string();
        EXPECT_EQ(read_bytes(installation / name), bytes) << std::filesystem::path(name).string();
    }
    for (const std::wstring& name : gone) {
        EXPECT_FALSE(std::filesystem::exists(installation / name)) << std::filesystem::path(name).string();
    }
}

inline std::string result_of(const std::filesystem::path& installation) {
    return read_bytes(installation / L".valmorine" / L"result.json");
}

inline std::string result_json(std::uint64_t sequence, std::uint64_t transferred) {
    return "{\"sequence\":" + std::to_string(sequence) + ",\"transferred\":" + std::to_string(transferred) +
           ",\"complete\":true}";
}

// An installation with the patcher, configured for an nginx origin in development mode.
struct NginxInstallation {
    NginxInstallation() { write_bytes(installation / L"valmorine.ini", "url=" + origin.url() + "\ndevelopment=1\n"); }

    TempDir dir;
    NginxOrigin origin;
    const std::filesystem::path installation = dir / L"game";
    const std::filesystem::path client = dir / L"client";
    const std::filesystem::path patcher = install_patcher(installation);
};

}  // namespace valmorine::test
