#include "core/platform_path.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace valmorine {
namespace {

TEST(ExtendedLength, FromEachFullPathForm) {
    struct Case {
        const wchar_t* full;
        const wchar_t* extended;
    };
    const Case cases[] = {
        {L"C:\\Jeux\\Valmorine\\data\\a.txt", L"\\\\?\\C:\\Jeux\\Valmorine\\data\\a.txt"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\serveur\\partage\\Valmorine\\a.txt", L"\\\\?\\UNC\\serveur\\partage\\Valmorine\\a.txt"},
        {L"\\\\?\\C:\\deja\\long", L"\\\\?\\C:\\deja\\long"},
        {L"\\\\?\\UNC\\serveur\\partage", L"\\\\?\\UNC\\serveur\\partage"},
        {L"\\\\.\\pipe\\nom", L"\\\\.\\pipe\\nom"},
    };
    for (const Case& c : cases) EXPECT_EQ(extended_length(c.full), c.extended);
}

// Forward slashes and relative parts are resolved by the platform first: the extended form
// is taken literally.
TEST(PlatformPath, IsFullWithBackslashesOnly) {
    test::TempDir temp;
    const std::wstring made = platform_path(temp.path() / L"data/maps/a.bin");
    // Searching backwards from position 0 can match only at index 0, which makes this a
    // starts-with check.
    EXPECT_EQ(made.rfind(L"\\\\?\\", 0), 0u);
    EXPECT_EQ(made.find(L'/'), std::wstring::npos);
    EXPECT_TRUE(made.ends_with(L"\\data\\maps\\a.bin"));
}

}  // namespace
}  // namespace valmorine
