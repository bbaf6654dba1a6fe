// The environment block the game starts with.
#include <gtest/gtest.h>

#include "launch/game_environment.h"
#include "launch/game_launch.h"
#include "support/test_support.h"

namespace valmorine {
namespace {

// Checks the end of the block before splitting it: one NUL closes the last string and a second
// closes the block, which is where a reader of the block stops.
std::vector<std::wstring> strings_of(const std::wstring& block) {
    EXPECT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0'));
    return split_environment_block(block.c_str());
}

TEST(GameEnvironment, InheritedGateVariablesGoWhateverTheirCase) {
    // Only names that begin with VALMORINE_GATE_, underscore included, are dropped, so
    // VALMORINE_GATE and VALMORINE_GATEWAY stay. The last entry is the form in which Windows keeps
    // a drive's current directory; its name itself starts with an equals sign, so a split at the
    // first one would find an empty name.
    const std::vector<std::wstring> inherited = {L"PATH=C:\\Windows",
                                                 L"valmorine_gate_read=1",
                                                 L"VALMORINE_GATE_WRITE=2",
                                                 L"Valmorine_Gate_Other=x",
                                                 L"VALMORINE_GATE=kept",
                                                 L"VALMORINE_GATEWAY=kept",
                                                 L"=C:=C:\\game"};
    const auto strings = strings_of(game_environment_block(inherited, 0x1A4, 0x2B8));
    // The handle values are written in decimal: 0x1A4 is 420 and 0x2B8 is 696. VALMORINE_GATEWAY
    // comes last because the underscore (0x5F) sorts before a folded w (0x77); compared as a
    // capital W (0x57), it would come before VALMORINE_GATE_READ.
    const std::vector<std::wstring> expected = {L"=C:=C:\\game",
                                                L"PATH=C:\\Windows",
                                                L"VALMORINE_GATE=kept",
                                                L"VALMORINE_GATE_READ=420",
                                                L"VALMORINE_GATE_WRITE=696",
                                                L"VALMORINE_GATEWAY=kept"};
    EXPECT_EQ(strings, expected);
}

TEST(GameEnvironment, SortedWithLettersFoldedSoUnderscoreComesFirst) {
    const std::vector<std::wstring> inherited = {L"b=2", L"_a=1", L"A=3", L"a=4", L"Zed=5", L"[x=6", L"a_b=7"};
    const auto strings = strings_of(game_environment_block(inherited, 8, 12));
    // "[" (0x5B) sorts before "_" (0x5F), which sorts before every letter once they are folded;
    // names equal but for case keep their order.
    const std::vector<std::wstring> expected = {L"VALMORINE_GATE_READ=8", L"VALMORINE_GATE_WRITE=12", L"Zed=5"};
    const std::vector<std::wstring> head = {L"[x=6", L"_a=1", L"A=3", L"a=4", L"a_b=7", L"b=2"};
    // Seven inherited strings and two added ones make nine. This has to be an assertion that stops
    // the test, since the ranges below step six elements into the vector.
    ASSERT_EQ(strings.size(), 9u);
    EXPECT_EQ(std::vector<std::wstring>(strings.begin(), strings.begin() + 6), head);
    EXPECT_EQ(std::vector<std::wstring>(strings.begin() + 6, strings.end()), expected);
}

TEST(GameEnvironment, EmptyEnvironmentHoldsTheTwoVariables) {
    const std::wstring block = game_environment_block({}, 4, 8);
    // The length is given because the text contains NULs, at the first of which a plain conversion
    // would stop. It is 21 + 1 for the first variable, 22 + 1 for the second and 1 for the end of
    // the block.
    EXPECT_EQ(block, std::wstring(L"VALMORINE_GATE_READ=4\0VALMORINE_GATE_WRITE=8\0\0", 46));
}

TEST(SessionEnd, ExitCodesAndTheUnobservedWindow) {
    struct Case {
        std::uint32_t code;
        bool validation;
        bool reported;
        const char* message;
    };
    // Exit code 73 is reported as a refusal for either purpose, even when the window was seen.
    // Otherwise play accepts the codes tried here without a window, while validation depends on
    // the window: code 0 without it fails, and code 9 with it passes.
    const Case cases[] = {
        {0, false, false, test::no_error},
        {5, false, false, test::no_error},
        {74, false, false, test::no_error},
        {73, false, false, "Autorisation locale refusee par le moteur"},
        {73, true, true, "Autorisation locale refusee par le moteur"},
        {0, true, false, "Fenetre de jeu non observee"},
        {9, true, true, test::no_error},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::error_message([&] {
                      judge_session_end(c.code, c.validation ? LaunchPurpose::startup_validation : LaunchPurpose::play,
                                        c.reported);
                  }),
                  c.message)
            << c.code << " " << c.validation << " " << c.reported;
    }
}

}  // namespace
}  // namespace valmorine
