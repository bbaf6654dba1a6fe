// Real launches of the test game client: real pipes, real inherited handles, the session
// lock, the gate protocol and the termination guard.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "core/ascii.h"
#include "doubles/auth_service.h"
#include "launch/game_installation.h"
#include "launch/game_launch.h"
#include "state/session_lock.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/hex.h"
#include "trust/sha256.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

// Blocks until the session is over and returns the game's exit code. A failed launch arrives as an
// exception, which the tests turn into text with error_message.
std::uint32_t launch(const test::GameInstallation& installation, LaunchPurpose purpose = LaunchPurpose::play) {
    return launch_game(installation.path(), test::test_public_key(), SW_SHOWNORMAL, purpose);
}

// The exit code is dropped. A launch that succeeds gives test::no_error, so comparing the result
// with an expected message also catches a launch that should have failed.
std::string launch_failure(const test::GameInstallation& installation, LaunchPurpose purpose = LaunchPurpose::play) {
    return test::error_message([&] { launch(installation, purpose); });
}

// Keeps the report's order, which the check of the environment's sorting relies on.
std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
}

// The patcher's standard handles, replaced for one test and given back at its end.
class StandardHandles {
public:
    // The initializers save the current handles before the body replaces them. The given handles
    // are borrowed, so they must outlive this object: declare it after their owners, and it is
    // destroyed, and the old handles restored, before they close.
    StandardHandles(HANDLE input, HANDLE output, HANDLE error)
        : input_(GetStdHandle(STD_INPUT_HANDLE)),
          output_(GetStdHandle(STD_OUTPUT_HANDLE)),
          error_(GetStdHandle(STD_ERROR_HANDLE)) {
        SetStdHandle(STD_INPUT_HANDLE, input);
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        SetStdHandle(STD_ERROR_HANDLE, error);
    }
    ~StandardHandles() {
        SetStdHandle(STD_INPUT_HANDLE, input_);
        SetStdHandle(STD_OUTPUT_HANDLE, output_);
        SetStdHandle(STD_ERROR_HANDLE, error_);
    }
    // A copy would restore the saved handles a second time, possibly over handles set since.
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;

private:
    // What GetStdHandle returned at construction; put back by the destructor and not closed here.
    HANDLE input_;
    HANDLE output_;
    HANDLE error_;
};

// One launch under deliberately dirty conditions. The checks then go through the client's report
// in turn: environment, handles, command line, folder, welcome message and status record.
TEST(LaunchGame, TheClientGetsItsChannelAndNothingElse) {
    test::GameInstallation installation;
    // Inheritable handles of the patcher that must not reach the game: a stray file, and
    // standard handles as a runner may connect them (a pipe's two ends and a file), and
    // variables that pretend to be the channel's.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    // Inheritable through the security attributes above, so a launch that let the game inherit
    // everything inheritable would show this file in the game's handle list.
    UniqueFile stray(CreateFileW((installation / L"stray.txt").c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(stray.valid());
    UniqueHandle std_read;
    UniqueHandle std_write;
    ASSERT_TRUE(CreatePipe(std_read.put(), std_write.put(), &inherit, 0));
    UniqueFile std_file(CreateFileW((installation / L"stdout.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(std_file.valid());
    // The pipe's read end becomes the input, the file the output and the pipe's write end the
    // error handle, so both handle kinds the report can name, pipe and disk, are tried.
    const StandardHandles standard(std_read.get(), std_file.get(), std_write.get());
    // Windows compares variable names without regard to case, so these two are the channel's own
    // variables in another spelling. The launch has to replace them; adding its own beside them
    // would give the game two of each.
    SetEnvironmentVariableW(L"valmorine_gate_read", L"4");
    SetEnvironmentVariableW(L"Valmorine_Gate_Write", L"8");
    SetEnvironmentVariableW(L"_VALMORINE_SORT_PROBE", L"1");
    installation.script({"hello", "exit 0"});

    EXPECT_EQ(launch(installation), 0u);
    const auto report = installation.report();
    ASSERT_FALSE(report.empty());

    // Exactly one variable of each, carrying handle values the game holds as pipes.
    std::vector<std::string> gate;
    // Compared in lower case so that a leftover in any spelling is counted too: with the two
    // variables set above still present, the count would be four instead of two.
    for (const std::string& line : lines_starting(report, "env=")) {
        if (ascii_lower(line).starts_with("env=valmorine_gate_")) gate.push_back(line);
    }
    ASSERT_EQ(gate.size(), 2u) << ::testing::PrintToString(gate);
    const std::string read_value = installation.reported("env=VALMORINE_GATE_READ");
    const std::string write_value = installation.reported("env=VALMORINE_GATE_WRITE");
    ASSERT_FALSE(read_value.empty());
    ASSERT_FALSE(write_value.empty());
    // An inherited handle keeps its value in the child, so the number in the variable can be
    // matched with the game's own handle list.
    EXPECT_TRUE(installation.report_has("handle=" + read_value + " pipe"));
    EXPECT_TRUE(installation.report_has("handle=" + write_value + " pipe"));

    // The client found its three handles itself, and holds no other file, pipe or device:
    // nothing of the patcher's, its standard handles included. Besides them it holds only
    // what every process gets from the system: its current folder, and objects that are no
    // file (Wine's own).
    EXPECT_EQ(installation.reported("channel_check"), "ok read=1 write=1 lock=1");
    // The patcher had three standard handles set at the time of the launch; the game must see none
    // of them.
    EXPECT_EQ(installation.reported("std_handles"), "0 0 0");
    const auto handles = lines_starting(report, "handle=");
    const std::string current_folder = ascii_lower(installation.reported("current_folder"));
    // Sorts out the expected handles one by one; whatever is left lands here and fails the test
    // with its report line. The lock is counted instead of skipped, so a second handle to it fails
    // as well.
    std::vector<std::string> others;
    std::size_t locks = 0;
    for (const std::string& line : handles) {
        if (line == "handle=" + read_value + " pipe" || line == "handle=" + write_value + " pipe") continue;
        if (line.ends_with(" other")) continue;
        const auto disk = line.find(" disk ");
        if (disk != std::string::npos) {
            // The offset 6 is the length of " disk ", so only the path remains. The four
            // characters of the "\\?\" prefix are then removed, because the current folder it is
            // compared with is reported without them.
            std::string name = ascii_lower(line.substr(disk + 6));
            if (name.starts_with("\\\\?\\")) name.erase(0, 4);
            if (name.ends_with("\\.valmorine\\usage.lock")) {
                ++locks;
                continue;
            }
            if (name == current_folder) continue;
        }
        others.push_back(line);
    }
    EXPECT_EQ(locks, 1u) << ::testing::PrintToString(handles);
    EXPECT_TRUE(others.empty()) << ::testing::PrintToString(others);

    // Sorted: the "_" name before the letters (Wine adds variables of its own: only the
    // order of ours is checked).
    const auto env = lines_starting(report, "env=");
    // Gives the index of the first match, or env.size() when there is none. A missing probe or
    // read variable therefore fails a comparison below, since no index is greater than the size.
    const auto position = [&](const std::string& prefix) {
        return std::find_if(env.begin(), env.end(), [&](const std::string& l) { return l.starts_with(prefix); }) -
               env.begin();
    };
    // "_" is 0x5F, which comes after "V" (0x56) but before "v" (0x76). This order therefore holds
    // for names compared in lower case and would be reversed for names compared in upper case.
    EXPECT_LT(position("env=_VALMORINE_SORT_PROBE="), position("env=VALMORINE_GATE_READ="));
    EXPECT_LT(position("env=VALMORINE_GATE_READ="), position("env=VALMORINE_GATE_WRITE="));

    // Started as its own path between quotes, in the installation folder.
    const std::string client = (installation / L"metin2client.exe").string();
    // The quotes keep a path with spaces in one piece. Case is ignored because Windows paths may
    // come back in another case.
    EXPECT_EQ(ascii_lower(installation.reported("command_line")), ascii_lower("\"" + client + "\""));
    EXPECT_EQ(ascii_lower(installation.reported("current_folder")), ascii_lower(installation.path().string()));

    // The welcome: its pid, this process, tickets off, the challenge echoed.
    EXPECT_EQ(installation.reported("welcome_magic"), "VMG1");
    EXPECT_EQ(installation.reported("welcome_pid"), installation.reported("pid"));
    EXPECT_EQ(installation.reported("welcome_patcher_pid"), std::to_string(GetCurrentProcessId()));
    EXPECT_EQ(installation.reported("welcome_server_authorization"), "0");
    std::string challenge;
    // Rebuilds the 32 bytes the client put in its hello, 0xA0 up to 0xBF (0xA0 + 31). A different
    // value in each place would reveal a shifted or shortened echo.
    for (int i = 0; i < 32; ++i) challenge.push_back(static_cast<char>(0xA0 + i));
    EXPECT_EQ(installation.reported("welcome_challenge"), hex_encode(challenge));
    // Both values are ticks in milliseconds. If the client read 100000 after the welcome, the
    // deadline must lie from 100000 to 129999: not yet passed, and less than thirty seconds ahead.
    EXPECT_LE(std::stoull(installation.reported("tick_after_welcome")),
              std::stoull(installation.reported("welcome_deadline")));
    EXPECT_GT(std::stoull(installation.reported("tick_after_welcome")) + 30000,
              std::stoull(installation.reported("welcome_deadline")));

    // The session's files carry the game's pid in their names, so the pid comes from the report.
    EXPECT_EQ(installation.state_file("session-" + installation.reported("pid") + "-status.txt"),
              "Recette locale : canal prive actif ; validation serveur non configuree");
    // A null value removes the variable. The false channel values would otherwise stay in the test
    // process and be inherited by the games of later tests.
    SetEnvironmentVariableW(L"valmorine_gate_read", nullptr);
    SetEnvironmentVariableW(L"Valmorine_Gate_Write", nullptr);
}

// Most codes pass through unchanged, but 73 becomes an exception with its own message. A null
// message in the table marks the codes that are returned.
TEST(LaunchGame, TheGamesExitCodeIsReturnedAnd73IsARefusal) {
    struct Case {
        const char* code;
        const char* message;
    };
    const Case cases[] = {{"0", nullptr}, {"5", nullptr}, {"73", "Autorisation locale refusee par le moteur"}};
    for (const Case& c : cases) {
        test::GameInstallation installation;
        installation.script({"hello", std::string("exit ") + c.code});
        // Stays 0 when the launch throws, which is also the first case's expected code. The
        // message is therefore compared before the code.
        std::uint32_t code = 0;
        const std::string message = test::error_message([&] { code = launch(installation); });
        if (c.message == nullptr) {
            EXPECT_EQ(message, test::no_error) << c.code;
            EXPECT_EQ(std::to_string(code), c.code);
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

// Flips the lowest bit of the last byte. The file keeps its length, so only a check of the content
// can notice the change, and the empty report shows that the refusal came before the start.
TEST(LaunchGame, AModifiedClientIsNeverStarted) {
    test::GameInstallation installation;
    std::string client = test::read_bytes(installation / L"metin2client.exe");
    client.back() = static_cast<char>(client.back() ^ 1);
    test::write_bytes(installation / L"metin2client.exe", client);
    EXPECT_EQ(launch_failure(installation), "Client signe absent ou modifie : verification requise");
    EXPECT_TRUE(installation.report().empty());
}

// The installation is made and signed around a library's bytes, so verification accepts the client
// and the failure comes from starting the process.
TEST(LaunchGame, AClientThatCannotBeStartedReportsTheSystemsCode) {
    test::GameInstallation installation(test::read_bytes(test::program_folder() / L"test_marker_library.dll"));
    const std::string message = launch_failure(installation);
    // The code itself depends on the system, so only the text around it is fixed. A code of 0
    // would mean that the system's error was lost before the message was made.
    EXPECT_TRUE(message.starts_with("Lancement du moteur impossible (Win32 ")) << message;
    EXPECT_TRUE(message.ends_with(")")) << message;
    EXPECT_NE(message, "Lancement du moteur impossible (Win32 0)");
    // Nothing holds the session lock after the failed start.
    EXPECT_FALSE(sessions_active(installation.path()));
}

// The client file is still intact here; without the installed release's record there is nothing to
// check it against, and the message is the same as for a modified client.
TEST(LaunchGame, NothingInstalledIsRefused) {
    test::GameInstallation installation;
    fs::remove(installation / L".valmorine" / L"installed.rpm");
    EXPECT_EQ(launch_failure(installation), "Client signe absent ou modifie : verification requise");
}

// With development and tickets both off, nothing would authorize play, so the settings alone must
// stop the launch. The empty report proves that no game ran.
TEST(LaunchGame, ReadinessIsCheckedBeforeTheStart) {
    test::GameInstallation installation;
    installation.configure("development=0\nserver_authorization=0\n");
    EXPECT_EQ(launch_failure(installation),
              "Validation serveur requise pour jouer en mode public ; configurer le service auth dans le Builder");
    EXPECT_TRUE(installation.report().empty());
}

// Handshake, channel and record failures: the launch fails with the message and the game,
// still running, is terminated with 74.
struct ChannelFailure {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> script;
    const char* message;
    // This field and the next have defaults, so a case that plays normally gives only the name,
    // the script and the message.
    LaunchPurpose purpose = LaunchPurpose::play;
    // A folder put where the session writes this file of the state folder, so it cannot.
    const char* blocked_state_file = nullptr;
};

// Found by GoogleTest through the parameter's namespace, so it must stay beside the struct. It
// makes a failed case show its name instead of the struct's raw bytes.
void PrintTo(const ChannelFailure& failure, std::ostream* out) { *out << failure.name; }

class ChannelFailures : public ::testing::TestWithParam<ChannelFailure> {};

// For a failure's message: a launch that failed otherwise than expected is told apart by what
// the game and the probe saw (a window that never came, a dialog, the time limit).
std::string probe_trace(const test::GameInstallation& installation) {
    try {
        return installation.state_file("game-probe-trace.txt");
    } catch (const std::exception&) {
        return "(none)";
    }
}

TEST_P(ChannelFailures, TerminateTheGame) {
    test::GameInstallation installation;
    installation.script(GetParam().script);
    if (GetParam().blocked_state_file != nullptr) {
        fs::create_directories(installation / L".valmorine" / GetParam().blocked_state_file);
    }
    test::GameWatcher game(installation);
    EXPECT_EQ(launch_failure(installation, GetParam().purpose), GetParam().message)
        << "what the game reported: " << ::testing::PrintToString(installation.report())
        << "\nwhat the probe last traced: " << probe_trace(installation);
    EXPECT_EQ(game.exit_code(), game_terminated_code);
    EXPECT_FALSE(sessions_active(installation.path()));
    if (GetParam().script.front().starts_with("block_record")) {
        EXPECT_TRUE(installation.report_has("record_blocked=1"));
    }
}

// The cases follow the session's course: a bad hello, bad requests, a lost or full pipe, then
// records that cannot be written. For the full pipe, 200 responses of 72 bytes make 14400 bytes,
// far more than the 4096 the pipe holds. The last two cases use startup_validation, the purpose
// under which the probe files are written.
INSTANTIATE_TEST_SUITE_P(
    LaunchGame, ChannelFailures,
    ::testing::Values(
        ChannelFailure{"wrong_pid", {"hello wrong_pid", "hang"}, "Le moteur n'a pas demande une autorisation valide"},
        ChannelFailure{"bad_magic", {"hello bad_magic", "hang"}, "Le moteur n'a pas demande une autorisation valide"},
        ChannelFailure{"wrong_nonce",
                       {"hello", "request 1 127.0.0.1 11000 wrong_nonce", "hang"},
                       "Requete d'autorisation moteur invalide"},
        ChannelFailure{"request_of_another_kind",
                       {"hello", "request 1 127.0.0.1 11000 bad_kind", "hang"},
                       "Requete d'autorisation moteur invalide"},
        ChannelFailure{"unterminated_host",
                       {"hello", "request 1 127.0.0.1 11000 unterminated_host", "hang"},
                       "Requete d'autorisation moteur invalide"},
        ChannelFailure{"partial_request",
                       {"hello", "request 1 127.0.0.1 11000 partial", "hang"},
                       "Requete d'autorisation moteur invalide"},
        ChannelFailure{"replayed_identifier",
                       {"hello", "request 1 127.0.0.1 11000", "request 1 127.0.0.1 11000", "hang"},
                       "Autorisation reutilisee"},
        ChannelFailure{"pipe_closed_game_alive", {"hello", "close_write", "hang"}, "Canal du moteur perdu"},
        // Its responses fill the downstream pipe: the next one waits for room only so long.
        ChannelFailure{"game_stops_reading", {"hello", "flood 200 127.0.0.1 11000", "hang"}, "Canal du moteur ferme"},
        // The first status record is written once the installation lock is released; the
        // game, already welcomed, must not run on without it.
        ChannelFailure{"first_status_record_unwritable",
                       {"block_record status", "hello", "hang"},
                       "Ecriture impossible ou fichier verrouille"},
        ChannelFailure{"error_record_unwritable",
                       {"block_record error", "hello", "request 1 127.0.0.1 11000", "hang"},
                       "Ecriture impossible ou fichier verrouille"},
        ChannelFailure{"probe_trace_unwritable",
                       {"hello", "hang"},
                       "Ecriture impossible ou fichier verrouille",
                       LaunchPurpose::startup_validation,
                       "game-probe-trace.txt"},
        ChannelFailure{"probe_report_unwritable",
                       {"hello", "window 800 600 eter - report", "hang"},
                       "Ecriture impossible ou fichier verrouille",
                       LaunchPurpose::startup_validation,
                       "game-probe.json"}),
    [](const ::testing::TestParamInfo<ChannelFailure>& failure) { return std::string(failure.param.name); });

// An exit code of 0 does not count as success when no hello came: the launch fails with the same
// message as for an invalid hello.
TEST(LaunchGame, AGameThatEndsBeforeItsHelloFailsTheHandshake) {
    test::GameInstallation installation;
    installation.script({"exit 0"});
    EXPECT_EQ(launch_failure(installation), "Le moteur n'a pas demande une autorisation valide");
}

// The game stays alive without a word, so only the handshake's time limit can end the launch.
// exit_code is called after that, so its own 20000 ms do not have to cover the wait.
TEST(LaunchGame, ASilentGameIsTerminatedAfterThirtySeconds) {
    test::GameInstallation installation;
    installation.script({"hang"});
    test::GameWatcher game(installation);
    EXPECT_EQ(launch_failure(installation), "Le moteur n'a pas demande une autorisation valide");
    EXPECT_EQ(game.exit_code(), game_terminated_code);
}

// The default installation has tickets off, so each request is refused for its destination. A
// refusal is an ordinary answer, unlike the malformed requests above: the second request is still
// served and the game's own exit code comes back.
TEST(LaunchGame, RefusedRequestsLeaveTheSessionRunning) {
    test::GameInstallation installation;
    installation.script({"hello", "request 1 127.0.0.1 11000", "request 2 127.0.0.1 11000", "exit 0"});
    EXPECT_EQ(launch(installation), 0u);
    // 64 hex digits, that is 32 zero bytes: a refusal fills the ticket field with zeros.
    const std::string zero_ticket(64, '0');
    // The client makes a request's identifier by repeating its number 32 times, so request 1
    // expects 32 bytes of 0x01 and request 2 expects 32 of 0x02.
    EXPECT_TRUE(installation.report_has("response 1 magic=VMG1 result=1 id=" + hex_encode(std::string(32, '\x01')) +
                                        " ticket=" + zero_ticket));
    EXPECT_TRUE(installation.report_has("response 2 magic=VMG1 result=1 id=" + hex_encode(std::string(32, '\x02')) +
                                        " ticket=" + zero_ticket));
    EXPECT_EQ(installation.state_file("session-" + installation.reported("pid") + "-error.txt"),
              "Destination auth differente de la configuration Builder");
    EXPECT_EQ(installation.state_file("launch-error.txt"), "Destination auth differente de la configuration Builder");
}

TEST(LaunchGame, TicketsFromTheAuthenticationService) {
    test::AuthReply reply;
    // Another packet comes ahead of the answer, so the exchange has to pass over it to find the
    // ticket.
    reply.before = test::skipped_packet(0xFF);
    reply.ticket = std::string(32, '\x3C');
    test::AuthServiceDouble service({reply});
    test::GameInstallation installation;
    const std::string port = std::to_string(service.port());
    installation.configure("development=1\nserver_authorization=1\nauth_host=127.0.0.1\nauth_port=" + port + "\n");
    installation.script({"hello", "request 1 LOCALHOST " + port, "request 2 127.0.0.1 " + port, "exit 0"});

    EXPECT_EQ(launch(installation), 0u);
    EXPECT_EQ(installation.reported("welcome_server_authorization"), "1");
    // Another host name than the configured one is another destination, even when it
    // resolves to the same service.
    EXPECT_TRUE(installation.report_has("response 1 magic=VMG1 result=1 id=" + hex_encode(std::string(32, '\x01')) +
                                        " ticket=" + std::string(64, '0')));
    EXPECT_TRUE(installation.report_has("response 2 magic=VMG1 result=0 id=" + hex_encode(std::string(32, '\x02')) +
                                        " ticket=" + hex_encode(reply.ticket)));
    // Two requests were made but one reached the service: the refused destination was turned down
    // without contacting it.
    ASSERT_EQ(service.requests().size(), 1u);
    // The eight bytes after the first are 7 in little-endian order, the sequence at which
    // GameInstallation installs its release. The explicit length keeps the zero bytes, at which a
    // plain literal would end.
    EXPECT_EQ(service.requests()[0].substr(1, 8), std::string("\x07\0\0\0\0\0\0\0", 8));
    // The account name belongs to the game's second request, which shows which of the two was sent
    // on.
    EXPECT_EQ(service.requests()[0].substr(41, 9), "account-2");

    const std::string digest_record = "Ticket serveur obtenu ; empreinte SHA-256 : " + sha256_hex(reply.ticket);
    EXPECT_EQ(installation.state_file("session-" + installation.reported("pid") + "-status.txt"), digest_record);
    // The ticket itself is nowhere in the state folder.
    for (const auto& entry : fs::recursive_directory_iterator(installation / L".valmorine")) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = test::read_bytes(entry.path());
        // The ticket is looked for both as raw bytes and as hex text, since a record could hold
        // either. The digest in the status record matches neither.
        EXPECT_EQ(bytes.find(reply.ticket), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find(hex_encode(reply.ticket)), std::string::npos) << entry.path();
    }
}

// A service that trickles its answer holds the request only for the exchange's limit: the
// request is refused as the service's failure, and the next one is served.
TEST(LaunchGame, ATrickledAnswerIsRefusedAndTheNextRequestServed) {
    // The replies are used in order: the first request meets the trickle, the second the full
    // answer.
    test::AuthReply trickle;
    trickle.end = test::AuthReply::End::trickle;
    test::AuthReply answer;
    answer.ticket = std::string(32, '\x4D');
    test::AuthServiceDouble service({trickle, answer});
    test::GameInstallation installation;
    const std::string port = std::to_string(service.port());
    installation.configure("development=1\nserver_authorization=1\nauth_host=127.0.0.1\nauth_port=" + port + "\n");
    installation.script({"hello", "request 1 127.0.0.1 " + port, "request 2 127.0.0.1 " + port, "exit 0"});

    EXPECT_EQ(launch(installation), 0u);
    EXPECT_TRUE(installation.report_has("response 1 magic=VMG1 result=1 id=" + hex_encode(std::string(32, '\x01')) +
                                        " ticket=" + std::string(64, '0')));
    EXPECT_TRUE(installation.report_has("response 2 magic=VMG1 result=0 id=" + hex_encode(std::string(32, '\x02')) +
                                        " ticket=" + hex_encode(answer.ticket)));
    EXPECT_EQ(installation.state_file("session-" + installation.reported("pid") + "-error.txt"),
              "Serveur d'autorisation inaccessible ou incompatible");
    // The patcher gave up at its time limit, so the service could send only part of its slow
    // answer.
    EXPECT_LT(service.trickled(), 70u);
}

// The game leaves a child that inherited its pipe ends (and the lock) and ends while the
// patcher waits for room to answer it: the session ends with the game, not with the child.
TEST(LaunchGame, TheSessionEndsWithTheGameWhileAChildHoldsThePipes) {
    // Every response fits in the downstream pipe but the last; the service keeps the last
    // request waiting, long enough for the game to end first.
    const std::size_t fitting = 4096 / 72;
    // 4096 / 72 is 56, and 56 responses take 4032 bytes. The 64 bytes left are too few for the
    // 57th, so that response has to wait for room.
    std::vector<test::AuthReply> replies(fitting + 1);
    replies.back().end = test::AuthReply::End::silence;
    test::AuthServiceDouble service(replies);
    test::GameInstallation installation;
    const std::string port = std::to_string(service.port());
    installation.configure("development=1\nserver_authorization=1\nauth_host=127.0.0.1\nauth_port=" + port + "\n");
    // The child is started first and keeps its inherited handles throughout. The game then sends
    // 57 requests without reading the responses and stays alive until go-exit appears.
    installation.script({"spawn_child", "hello", "flood " + std::to_string(fitting + 1) + " 127.0.0.1 " + port,
                         "wait_for go-exit", "exit 6"});
    installation.script({"wait_for end-child", "exit 0"}, "child-script.txt");
    test::GameWatcher game(installation);
    test::GameWatcher child(installation, "child-report.txt");

    // The launch blocks for the whole session, so it runs on another thread while this one directs
    // the game and the child.
    auto session = std::async(std::launch::async, [&] { return launch_failure(installation); });
    while (service.requests().size() < fitting + 1) {
        // The wait both paces the polling and notices a session that ended too early, whose
        // message is then printed.
        ASSERT_EQ(session.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout) << session.get();
    }
    // By now the last request is at the silent service, so the game ends while its answer is still
    // outstanding. The code 6 below, not 74, shows that it ended by itself.
    test::write_bytes(installation / L"go-exit", "");
    EXPECT_EQ(game.exit_code(), 6u);
    EXPECT_EQ(session.get(), "Canal du moteur ferme");
    // A child that had already ended would have closed the pipes, and the session's end would then
    // prove nothing.
    EXPECT_TRUE(child.running()) << "the session waited for the child";
    EXPECT_TRUE(installation.report_has("child_started=1"));
    // Shows that the child really held both pipe ends and the lock, the condition this test is
    // about.
    EXPECT_EQ(installation.reported("channel_check", "child-report.txt"), "ok read=1 write=1 lock=1");
    test::write_bytes(installation / L"end-child", "");
    EXPECT_EQ(child.exit_code(), 0u);
    // Checked only after the child has ended, because its inherited handle keeps the session lock
    // held until then.
    EXPECT_FALSE(sessions_active(installation.path()));
}

// Nothing accepts connections on this port, so both requests fail at the connection. Each gets a
// refusal with a zero ticket, and the session goes on to the game's normal end.
TEST(LaunchGame, AServiceDownRefusesTheRequestAndTheNextIsServed) {
    test::GameInstallation installation;
    const std::string port = std::to_string(test::refused_port());
    installation.configure("server_authorization=1\nauth_host=127.0.0.1\nauth_port=" + port + "\n");
    installation.script({"hello", "request 1 127.0.0.1 " + port, "request 2 127.0.0.1 " + port, "exit 0"});
    EXPECT_EQ(launch(installation), 0u);
    EXPECT_TRUE(installation.report_has("response 1 magic=VMG1 result=1 id=" + hex_encode(std::string(32, '\x01')) +
                                        " ticket=" + std::string(64, '0')));
    EXPECT_TRUE(installation.report_has("response 2 magic=VMG1 result=1 id=" + hex_encode(std::string(32, '\x02')) +
                                        " ticket=" + std::string(64, '0')));
    EXPECT_EQ(installation.state_file("launch-error.txt"), "Serveur d'autorisation injoignable");
}

TEST(LaunchGame, ASecondLaunchWaitsOnlyForTheFirstHandshake) {
    test::GameInstallation installation;
    // The first game says hello and ends only when the test lets it.
    installation.script({"wait_for go-hello", "hello", "wait_for go-exit", "exit 0"}, "first-script.txt");
    installation.script({"hello", "exit 3"}, "second-script.txt");
    // The client takes its script and report names from these variables, so two games in one
    // folder can behave differently and report separately. They must be set before the launch that
    // is to inherit them.
    SetEnvironmentVariableW(L"VALMORINE_TEST_CLIENT_SCRIPT", L"first-script.txt");
    SetEnvironmentVariableW(L"VALMORINE_TEST_CLIENT_REPORT", L"first-report.txt");
    auto first = std::async(std::launch::async, [&] { return launch(installation); });

    // While the first game has not said hello, the installation lock is held.
    while (installation.reported("pid", "first-report.txt").empty()) Sleep(5);
    // The first game has reported its pid, so it already has its own copy of the environment and
    // this change reaches only the next one.
    SetEnvironmentVariableW(L"VALMORINE_TEST_CLIENT_SCRIPT", L"second-script.txt");
    SetEnvironmentVariableW(L"VALMORINE_TEST_CLIENT_REPORT", L"second-report.txt");
    EXPECT_EQ(launch_failure(installation), "Une autre operation du patcher est en cours ; reessayez dans un instant");
    EXPECT_TRUE(installation.report("second-report.txt").empty());

    // Lets the first game say hello. Its welcome_nonce line then shows that the handshake is
    // complete.
    test::write_bytes(installation / L"go-hello", "");
    while (installation.reported("welcome_nonce", "first-report.txt").empty()) Sleep(5);
    // The first session releases the lock right after its welcome; a launch in that instant
    // may still meet it.
    std::uint32_t second = 0;
    // At most 50 tries with 100 ms between them, about five seconds of waiting. Only the message
    // of the held lock is retried; any other failure ends the test.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string message = test::error_message([&] { second = launch(installation); });
        if (message == test::no_error) break;
        ASSERT_EQ(message, "Une autre operation du patcher est en cours ; reessayez dans un instant");
        Sleep(100);
    }
    // Would still be 0 if every attempt had been refused.
    EXPECT_EQ(second, 3u);
    // The second game has ended but the first still waits for go-exit, so its session alone must
    // keep the lock.
    EXPECT_TRUE(sessions_active(installation.path()));
    test::write_bytes(installation / L"go-exit", "");
    EXPECT_EQ(first.get(), 0u);
    EXPECT_FALSE(sessions_active(installation.path()));
    // Each session must draw its own nonce, so that a request made for one does not fit another.
    EXPECT_NE(installation.reported("welcome_nonce", "first-report.txt"),
              installation.reported("welcome_nonce", "second-report.txt"));
    // Removes the names, so that later tests use the default script and report again.
    SetEnvironmentVariableW(L"VALMORINE_TEST_CLIENT_SCRIPT", nullptr);
    SetEnvironmentVariableW(L"VALMORINE_TEST_CLIENT_REPORT", nullptr);
}

}  // namespace
}  // namespace valmorine
