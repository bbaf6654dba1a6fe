/*
 * Checks how the patcher splits its command line, chooses a mode from the arguments and reads a
 * process id. Two tables run one test per row for the accepted forms; plain tests cover the
 * refused numbers, down to the exception's type and exact text, and the quoting of a path with
 * spaces.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace valmorine {
namespace {

struct ModeCase {
    std::vector<std::wstring> arguments;  // after the program name
    Mode mode;
    std::uint32_t process_id;
};

class ModeTable : public testing::TestWithParam<ModeCase> {};

// The program name goes in front because classify_arguments takes the full list, as a process
// receives it.
TEST_P(ModeTable, ClassifiesTheArguments) {
    std::vector<std::wstring> arguments{L"ValmorinePatcher.exe"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const CommandLine command = classify_arguments(arguments);
    EXPECT_EQ(command.mode, GetParam().mode);
    EXPECT_EQ(command.process_id, GetParam().process_id);
}

// Words match whole and with exact case. --self-ready stays in window mode and only carries its
// number, 77 in its row. An id of 0 counts as none, so --self-helper 0 opens the window, while
// 12abc is read as 12 and keeps the helper mode.
INSTANTIATE_TEST_SUITE_P(
    Rows, ModeTable,
    testing::Values(ModeCase{{}, Mode::window, 0}, ModeCase{{L"--self-recover"}, Mode::self_recover, 0},
                    ModeCase{{L"--update-only"}, Mode::update_only, 0},
                    ModeCase{{L"--self-update-only"}, Mode::self_update_only, 0},
                    ModeCase{{L"--validate-game-startup"}, Mode::validate_game_startup, 0},
                    ModeCase{{L"--preload-only"}, Mode::preload_only, 0},
                    ModeCase{{L"--preload-only", L"x"}, Mode::window, 0},
                    ModeCase{{L"--Preload-only"}, Mode::window, 0},
                    ModeCase{{L"--self-helper", L"4242"}, Mode::self_helper, 4242},
                    ModeCase{{L"--self-helper", L"12abc"}, Mode::self_helper, 12},
                    ModeCase{{L"--self-helper", L"0"}, Mode::window, 0},
                    ModeCase{{L"--self-ready", L"77"}, Mode::window, 77},
                    ModeCase{{L"--self-ready", L"0"}, Mode::window, 0},
                    // Wrong counts and other words select the window.
                    ModeCase{{L"--update-only", L"x"}, Mode::window, 0}, ModeCase{{L"--self-helper"}, Mode::window, 0},
                    ModeCase{{L"--self-recover", L"1"}, Mode::window, 0}, ModeCase{{L"--Update-only"}, Mode::window, 0},
                    ModeCase{{L"--UPDATE-ONLY"}, Mode::window, 0}, ModeCase{{L"update-only"}, Mode::window, 0},
                    ModeCase{{L"--self-helper", L"1", L"2"}, Mode::window, 0}));

struct NumberCase {
    std::wstring text;
    std::uint32_t value;
};

class ProcessIdNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(ProcessIdNumbers, ReadsAsTheStandardConversionDoes) {
    EXPECT_EQ(parse_process_id(GetParam().text), GetParam().value);
}

// Leading blanks and a sign are taken, and reading stops at the first character that is not a
// digit: "9 9" gives 9. A minus negates in unsigned 32-bit arithmetic, so -1 becomes 4294967295.
// 007 is read in base ten.
INSTANTIATE_TEST_SUITE_P(Accepted, ProcessIdNumbers,
                         testing::Values(NumberCase{L"0", 0}, NumberCase{L"12abc", 12}, NumberCase{L"  \t42", 42},
                                         NumberCase{L"+7", 7}, NumberCase{L"-1", 4294967295u},
                                         NumberCase{L"4294967295", 4294967295u}, NumberCase{L"007", 7},
                                         NumberCase{L"9 9", 9}));

// The table's rows run under the suite name Accepted/ProcessIdNumbers, so plain tests can use the
// short name beside them.
TEST(ProcessIdNumbers, NoDigitIsInvalidArgument) {
    for (const wchar_t* text : {L"", L"abc", L" ", L"-", L"+x", L"x12"}) {
        try {
            parse_process_id(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& failure) {
            // The wording counts as well as the type: entry_test.cpp expects the same text in the
            // error box.
            EXPECT_STREQ(failure.what(), "invalid stoul argument");
        }
    }
}

// 4294967296 is 2^32, one past the largest value. The minus does not help -4294967296: its digits
// are out of range before the sign is applied, unlike those of -1.
TEST(ProcessIdNumbers, MoreThan32BitsIsOutOfRange) {
    for (const wchar_t* text : {L"4294967296", L"99999999999999999999999", L"-4294967296"}) {
        try {
            parse_process_id(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::out_of_range& failure) {
            EXPECT_STREQ(failure.what(), "stoul argument out of range");
        }
    }
}

// The quotes keep the path with its space as one argument and are themselves dropped; backslashes
// that no quote follows stay as they are.
TEST(SplitCommandLine, FollowsThePlatformQuotingRules) {
    const auto arguments = split_command_line(L"\"C:\\Jeux\\Valmorine Patcher.exe\" --self-ready 12");
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[0], L"C:\\Jeux\\Valmorine Patcher.exe");
    EXPECT_EQ(arguments[2], L"12");
}

}  // namespace
}  // namespace valmorine
