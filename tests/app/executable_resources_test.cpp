// What the built ValmorinePatcher.exe tells Windows about itself: its version information,
// its application manifest and its icon, read from the file as the shell reads them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "core/version.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

std::wstring patcher_path() { return (test::program_folder() / L"ValmorinePatcher.exe").wstring(); }

// An empty result stands for every failure, whether the file has no version information or it
// cannot be read. Callers must check for it before querying the block.
std::vector<char> version_block() {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(patcher_path().c_str(), &ignored);
    std::vector<char> block(size);
    // A size of 0 is tested first, so the read is not attempted without a buffer.
    if (size == 0 || !GetFileVersionInfoW(patcher_path().c_str(), 0, size, block.data())) block.clear();
    return block;
}

// Strings are looked up in the table 040c04b0 only; one stored under another language and code
// page counts as missing. A missing name and an empty value both come back as an empty string.
std::wstring version_text(std::vector<char>& block, const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = L"\\StringFileInfo\\040c04b0\\" + name;
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return {};
    // The value points into `block` and ends with a null character; returning a wstring copies it,
    // so the result does not depend on the block's lifetime.
    return static_cast<const wchar_t*>(value);
}

TEST(ExecutableResources, VersionInformationCarriesThePatchersVersion) {
    std::vector<char> block = version_block();
    ASSERT_FALSE(block.empty());
    void* value = nullptr;
    UINT length = 0;
    // The root query "\" yields the fixed binary record, which is separate from the strings
    // checked further down and has to agree with them.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // The high word holds the major number and the low word the minor one, so a version of 6 would
    // be stored as 0x00060000, that is 6.0.
    EXPECT_EQ(fixed->dwFileVersionMS, patcher_version << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, patcher_version << 16);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    const std::wstring version = std::to_wstring(patcher_version);
    // The text form is the bare number, with no dots or trailing zeros.
    EXPECT_EQ(version_text(block, L"FileVersion"), version);
    EXPECT_EQ(version_text(block, L"ProductVersion"), version);
    EXPECT_EQ(version_text(block, L"ProductName"), L"Valmorine Patcher");
    EXPECT_EQ(version_text(block, L"OriginalFilename"), L"ValmorinePatcher.exe");
    EXPECT_FALSE(version_text(block, L"CompanyName").empty());
}

TEST(ExecutableResources, ManifestAndIcon) {
    const HMODULE image =
        LoadLibraryExW(patcher_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    // Type 24 is RT_MANIFEST, and id 1 is the one Windows uses for an executable's own manifest.
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
    // Resource data has no terminating null, so the length must come from SizeofResource.
    const std::string manifest(bytes, SizeofResource(image, found));
    // These are plain text searches: a change of quotes or spacing in the manifest fails them even
    // if its meaning stays the same.
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("<longPathAware"), std::string::npos);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
    // The window mode sets the DPI awareness at run time; a manifest setting would come first.
    EXPECT_EQ(manifest.find("dpiAware"), std::string::npos);
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr);  // RT_GROUP_ICON
    FreeLibrary(image);
}

}  // namespace
}  // namespace valmorine
