// The main window of the real patcher, as a user sees and drives it: each state of a
// verification and an update, failures, cancel and close, deferral, the patcher-update check
// and the settings dialog. Every test keeps screenshots of what it saw.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "core/text.h"
#include "core/version.h"
#include "doubles/scripted_server.h"
#include "formats/self_descriptor.h"
#include "formats/signed_release.h"
#include "support/lock_holder.h"
#include "support/patcher_runner.h"
#include "support/signing.h"
#include "support/test_support.h"
#include "trust/sha256.h"
#include "window/window_driver.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Control identifiers of the main window.
enum : int {
    verify = 101,
    play = 102,
    cancel = 103,
    patcher_update = 106,
    website = 107,
    settings = 108,
    close = 110,
    server_line = 201,
    versions = 202,
    phase = 203,
    files_line = 204,
    network = 205,
    step = 206,
    patcher_version_line = 207,
    play_hint = 208,
    news = 209,
    events = 210,
    status = 211,
    installation_line = 212,
};

struct ClientFile {
    std::string path;
    std::string bytes;
};

std::string count_of(const std::vector<test::RecordedRequest>& requests, const std::string& path, int* count) {
    *count = 0;
    for (const auto& request : requests) *count += request.path == path;
    return path;
}

int requests_for(const test::ScriptedServer& server, const std::string& path) {
    int count = 0;
    count_of(server.requests(), path, &count);
    return count;
}

class MainWindowTest : public testing::Test {
protected:
    // Release 7 of three 1 MB files, served slowly enough (`slow`) to watch it arrive.
    void publish(bool slow, const std::string& extra_script = "") {
        // Slow: the three objects come side by side, each at 16 KiB every 120 ms, so that the
        // update lasts some 7 s (long enough for the time left to show).
        server_ = serve_release(slow ? 120 : 0, extra_script);
        configure(server_->url("/"));
    }

    // A server holding release 7 and its launcher content; objects come in 16 KiB pieces
    // `chunk_delay_ms` apart when it is not 0.
    std::unique_ptr<test::ScriptedServer> serve_release(int chunk_delay_ms, const std::string& extra_script = "") {
        files_ = {{"data/a.bin", test::patterned_bytes(1000000)},
                  {"data/b.bin", test::patterned_bytes(1000000).substr(7) + "1234567"},
                  {"metin2client.exe", std::string(1000000, 'c')}};
        manifest_ = "VALMORINE\t1\nRELEASE\t7\tr7\tSaison_7\t6\n";
        std::string script = R"({"/manifest.rpm": [{"body_file": "manifest.rpm"}],
                                 "/manifest.sig": [{"body_file": "manifest.sig"}],
                                 "/launcher.txt": [{"body_file": "launcher.txt"}])";
        for (const ClientFile& file : files_) {
            const std::string digest = sha256_hex(file.bytes);
            manifest_ += "FILE\t" + file.path + "\t" + std::to_string(file.bytes.size()) + "\t" + digest + "\n";
            script +=
                ",\n\"/objects/" + digest + "\": [{\"body_file\": \"objects/" + digest + "\", \"ranges\": true" +
                (chunk_delay_ms != 0 ? ", \"chunk_size\": 16384, \"chunk_delay_ms\": " + std::to_string(chunk_delay_ms)
                                     : std::string()) +
                "}]";
        }
        script += extra_script + "}";
        auto server = std::make_unique<test::ScriptedServer>(script);
        test::write_bytes(server->folder() / L"manifest.rpm", manifest_);
        test::write_bytes(server->folder() / L"manifest.sig", test::sign_with_test_key(manifest_));
        test::write_bytes(server->folder() / L"launcher.txt",
                          "VALMORINE-CONTENT\t1\nNEWS\tLa saison 7 est ouverte.\nEVENTS\tTournoi samedi \xC3\xA0 20 h."
                          "\nSTATUS\tEn ligne\nCOMMUNITY\thttps://valmorine.example/\n");
        for (const ClientFile& file : files_) {
            test::write_bytes(server->folder() / L"objects" / utf8_to_utf16(sha256_hex(file.bytes)), file.bytes);
        }
        return server;
    }

    // Release 8: data/a.bin changed in a few bytes. Its object's route is in every script
    // (release8_route), so that it can be published later on the same server.
    std::string release8_a() const {
        std::string bytes = test::patterned_bytes(1000000);
        bytes.replace(500000, 8, "release8");
        return bytes;
    }
    std::string release8_route() const {
        const std::string digest = sha256_hex(release8_a());
        return ",\n\"/objects/" + digest + "\": [{\"body_file\": \"objects/" + digest + "\", \"ranges\": true}]";
    }
    // Publishes release 8 on `server` in the operators' order: the object, the signature, the manifest.
    void publish_release_8(const test::ScriptedServer& server) {
        const std::string a = release8_a();
        test::write_bytes(server.folder() / L"objects" / utf8_to_utf16(sha256_hex(a)), a);
        files_[0].bytes = a;
        std::string manifest = "VALMORINE\t1\nRELEASE\t8\tr8\tSaison_8\t6\n";
        for (const ClientFile& file : files_) {
            manifest += "FILE\t" + file.path + "\t" + std::to_string(file.bytes.size()) + "\t" + sha256_hex(file.bytes) + "\n";
        }
        manifest_ = manifest;
        const fs::path next = server.folder() / L"next";
        test::write_bytes(next / L"manifest.sig", test::sign_with_test_key(manifest));
        test::write_bytes(next / L"manifest.rpm", manifest);
        // Each file appears whole (a rename), as an upload tool leaves it.
        fs::rename(next / L"manifest.sig", server.folder() / L"manifest.sig");
        fs::rename(next / L"manifest.rpm", server.folder() / L"manifest.rpm");
    }

    // Announces release 8 ("next.rpm", signed) on server_: the client's files with data/a.bin as
    // `changed` (its object published), then the `extra` manifest lines. Its text.
    std::string announce_release_8(const std::string& changed, const std::string& extra = "") {
        std::string next = "VALMORINE\t1\nRELEASE\t8\tr8\tSaison_8\t6\n";
        for (const ClientFile& file : files_) {
            const std::string& bytes = file.path == "data/a.bin" ? changed : file.bytes;
            next += "FILE\t" + file.path + "\t" + std::to_string(bytes.size()) + "\t" + sha256_hex(bytes) + "\n";
        }
        next += extra;
        test::write_bytes(server_->folder() / L"next.rpm", next);
        test::write_bytes(server_->folder() / L"next.sig", test::sign_with_test_key(next));
        test::write_bytes(server_->folder() / L"objects" / utf8_to_utf16(sha256_hex(changed)), changed);
        return next;
    }

    // The window's schedules (retry waits, the idle look) run on a faster clock in these tests:
    // one of their seconds lasts `ms` real milliseconds.
    struct FastSchedules {
        explicit FastSchedules(int ms) {
            SetEnvironmentVariableW(L"VALMORINE_TEST_SECOND_MS", std::to_wstring(ms).c_str());
        }
        ~FastSchedules() { SetEnvironmentVariableW(L"VALMORINE_TEST_SECOND_MS", nullptr); }
    };

    // No text of the window is a raw code alone: a failure is followed by its advice.
    static void expect_advice(const test::PatcherWindow& window, const std::wstring& advice) {
        const std::wstring shown = window.text(step);
        const std::size_t feed = shown.find(L'\n');
        ASSERT_NE(feed, std::wstring::npos) << utf16_to_utf8(shown);
        EXPECT_NE(shown.find(advice, feed), std::wstring::npos) << utf16_to_utf8(shown);
    }

    // Opens the settings dialog from its button; the dialog once it shows.
    HWND open_settings(const test::PatcherWindow& window) {
        window.click(settings);
        HWND dialog = nullptr;
        // The dialog is created hidden and shown once its controls exist.
        EXPECT_TRUE(test::eventually([&] {
            dialog = test::find_process_window(window.process_id(), L"ValmorineSettings");
            return dialog != nullptr && IsWindowVisible(dialog);
        }));
        return dialog;
    }

    static void click_on(HWND target) {
        // A window another test opened may lie over this one: a user brings it to the front first.
        const HWND top = GetAncestor(target, GA_ROOT);
        SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(top);
        RECT r{};
        GetWindowRect(target, &r);
        test::run_x11(L"xdotool mousemove " + std::to_wstring((r.left + r.right) / 2) + L" " +
                      std::to_wstring((r.top + r.bottom) / 2) + L" click 1");
    }

    // Error boxes and windows of other test groups may take the keyboard focus for a moment: the
    // dialog is brought back to the front, and the user's typing is tried again when it did not
    // reach the field.
    static void type_url(HWND dialog, const std::string& url) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            SetForegroundWindow(dialog);
            RECT edit{};
            GetWindowRect(GetDlgItem(dialog, 201), &edit);
            test::run_x11(L"xdotool mousemove " + std::to_wstring((edit.left + edit.right) / 2) + L" " +
                          std::to_wstring((edit.top + edit.bottom) / 2) +
                          L" click 1 key End key --repeat 80 BackSpace type " + utf8_to_utf16(url));
            if (test::eventually([&] { return test::window_text(GetDlgItem(dialog, 201)) == utf8_to_utf16(url); },
                                 std::chrono::seconds(3))) {
                return;
            }
        }
        ADD_FAILURE() << "the URL never reached the field: "
                      << utf16_to_utf8(test::window_text(GetDlgItem(dialog, 201)));
    }

    void configure(const std::string& url) {
        test::write_bytes(dir / L"valmorine.ini", "[connection]\nurl=" + url + "\ndevelopment=1\n");
    }

    bool client_installed() {
        for (const ClientFile& file : files_) {
            const fs::path path = dir / utf8_to_utf16(file.path);
            if (!fs::exists(path) || test::read_bytes(path) != file.bytes) return false;
        }
        return true;
    }

    std::string log() {
        const fs::path path = dir / L".valmorine" / L"patcher.log";
        return fs::exists(path) ? test::read_bytes(path) : std::string();
    }

    static int bar_position(const test::PatcherWindow& window) {
        HWND bar = FindWindowExW(window.window(), nullptr, PROGRESS_CLASSW, nullptr);
        DWORD_PTR position = 0;
        SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &position);
        return static_cast<int>(position);
    }

    // The texts of a verified client (the game launch is not in this build: not playable).
    void expect_verified(const test::PatcherWindow& window) {
        ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9"));
        EXPECT_EQ(window.text(versions), L"Install\u00e9e : Saison_7\nDisponible : Saison_7");
        EXPECT_EQ(window.text(files_line), L"Client install\u00e9 : 3,00 Mo");
        EXPECT_EQ(window.text(network), L"\u00c0 t\u00e9l\u00e9charger : 0 octet");
        EXPECT_EQ(window.text(phase), L"Fichiers v\u00e9rifi\u00e9s\t100 %");
        EXPECT_EQ(window.text(server_line),
                  L"Serveur de mises \u00e0 jour : connect\u00e9, manifeste v\u00e9rifi\u00e9");
        EXPECT_EQ(bar_position(window), 1000);
        EXPECT_TRUE(window.enabled(verify));
        EXPECT_FALSE(window.enabled(cancel));
        EXPECT_TRUE(client_installed());
    }

    std::string name(const std::string& state) {
        return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + state;
    }

    test::TempDir dir;
    fs::path patcher = test::install_patcher(dir.path());
    std::vector<ClientFile> files_;
    std::string manifest_;
    std::unique_ptr<test::ScriptedServer> server_;
};

TEST_F(MainWindowTest, FirstVerificationUpdatesWithMovingProgressThenShowsTheVerifiedClient) {
    publish(true);
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(files_line, L"Progression : "));
    ASSERT_TRUE(window.wait_text(network, L"/s"));
    window.screenshot(name("update-in-progress"));
    EXPECT_NE(window.text(network).find(L"  \u00b7  "), std::wstring::npos);
    EXPECT_NE(window.text(phase).find(L"Mise \u00e0 jour du client\t"), std::wstring::npos);
    EXPECT_FALSE(window.enabled(verify));
    EXPECT_TRUE(window.enabled(cancel));
    EXPECT_FALSE(window.enabled(play));
    const int first = bar_position(window);
    EXPECT_TRUE(test::eventually([&] { return bar_position(window) > first; })) << "the bar never moved";
    // Once the line's speed is steady, the network line says how long the update has left.
    EXPECT_TRUE(window.wait_text(network, L"  \u00b7  reste "));
    window.screenshot(name("time-left"));

    expect_verified(window);
    EXPECT_EQ(window.text(news), L"La saison 7 est ouverte.");
    EXPECT_EQ(window.text(events), L"Tournoi samedi \u00e0 20 h.");
    EXPECT_EQ(window.text(status), L"\u00c9tat annonc\u00e9 : En ligne");
    EXPECT_TRUE(window.enabled(website));
    window.screenshot(name("verified"));
}

TEST_F(MainWindowTest, AnAnnouncedReleaseIsPreloadedWhileIdleAndShownInOneLine) {
    // Release 8 announced beside the live release 7: one file changed, one added.
    const std::string changed = test::patterned_bytes(1000000).substr(11) + "changed-tai";
    const std::string added = std::string(300000, 'n');
    publish(false, ",\n\"/next.rpm\": [{\"body_file\": \"next.rpm\"}], \"/next.sig\": [{\"body_file\": \"next.sig\"}], "
                   "\"/objects/" + sha256_hex(changed) + "\": [{\"body_file\": \"objects/" + sha256_hex(changed) +
                   "\", \"ranges\": true}], \"/objects/" + sha256_hex(added) + "\": [{\"body_file\": \"objects/" +
                   sha256_hex(added) + "\", \"ranges\": true}]");
    const std::string next = announce_release_8(changed, "FILE\tdata/c.bin\t300000\t" + sha256_hex(added) + "\n");
    test::write_bytes(server_->folder() / L"objects" / utf8_to_utf16(sha256_hex(added)), added);

    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(network, L"Prochaine version pr\u00e9charg\u00e9e : Saison_8"));
    window.screenshot(name("preloaded"));
    EXPECT_EQ(window.text(step).rfind(L"Client v\u00e9rifi\u00e9", 0), 0u);
    EXPECT_EQ(window.text(versions), L"Install\u00e9e : Saison_7\nDisponible : Saison_7");
    EXPECT_TRUE(window.enabled(verify));
    EXPECT_TRUE(client_installed());  // the installed release is untouched
    const fs::path stage = dir / L".valmorine" / L"stage" / utf8_to_utf16(sha256_hex(next));
    EXPECT_EQ(test::read_bytes(stage / L"data" / L"a.bin"), changed);
    EXPECT_EQ(test::read_bytes(stage / L"data" / L"c.bin"), added);
    EXPECT_EQ(requests_for(*server_, "/manifest.rpm"), 1);  // the preload reuses the verified manifest
}

// The preload's line and a retry's countdown share the network line: a failure's countdown
// takes it from the staged release's line, and the line comes back once the retry has
// verified the client again.
TEST_F(MainWindowTest, ARetryCountdownTakesTheNetworkLineFromThePreloadAndGivesItBack) {
    FastSchedules fast(100);
    const std::string changed = test::patterned_bytes(1000000).substr(13) + "changed-tail1";
    publish(false, ",\n\"/next.rpm\": [{\"body_file\": \"next.rpm\"}], \"/next.sig\": [{\"body_file\": "
                   "\"next.sig\"}], \"/objects/" + sha256_hex(changed) + "\": [{\"body_file\": \"objects/" +
                   sha256_hex(changed) + "\", \"ranges\": true}]");
    announce_release_8(changed);

    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(network, L"Prochaine version pr\u00e9charg\u00e9e : Saison_8"));
    server_->stop_listening();
    window.click(verify);
    ASSERT_TRUE(window.wait_text(network, L"Nouvel essai automatique dans "));
    window.screenshot(name("countdown-over-preloaded"));
    server_->listen_again();
    ASSERT_TRUE(window.wait_text(network, L"Prochaine version pr\u00e9charg\u00e9e : Saison_8"));
    EXPECT_TRUE(window.text(step).starts_with(L"Client v\u00e9rifi\u00e9")) << utf16_to_utf8(window.text(step));
}

TEST_F(MainWindowTest, ServerFailureIsShownInFrenchAndLogged) {
    server_ = std::make_unique<test::ScriptedServer>(R"({"/manifest.rpm": [{"status": 503}]})");
    configure(server_->url("/"));
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"Serveur de mises a jour : HTTP 503"));
    expect_advice(window, L"Serveur indisponible pour le moment");
    EXPECT_TRUE(window.wait_text(network, L"Nouvel essai automatique dans "));
    EXPECT_EQ(window.text(files_line), L"Fichiers non v\u00e9rifi\u00e9s");
    EXPECT_EQ(window.text(phase), L"Op\u00e9ration interrompue");
    EXPECT_EQ(window.text(server_line), L"V\u00e9rification du serveur \u00e9chou\u00e9e");
    EXPECT_FALSE(window.enabled(play));
    EXPECT_TRUE(window.enabled(verify));
    EXPECT_FALSE(window.enabled(cancel));
    EXPECT_EQ(requests_for(*server_, "/manifest.rpm"), 3);
    EXPECT_NE(log().find("Serveur de mises a jour : HTTP 503"), std::string::npos) << log();
    // The launcher's initial texts stay.
    EXPECT_EQ(window.text(news), L"Les actualit\u00e9s ne sont pas disponibles pour le moment.");
    EXPECT_FALSE(window.enabled(website));
    window.screenshot(name("failed"));
}

// The server goes down before the window opens: the failure says what to do and counts down to
// the window's own next try; the waits grow; once the server is back, the client is verified
// without a click.
TEST_F(MainWindowTest, AStoppedServerIsTriedAgainByItselfUntilItComesBack) {
    FastSchedules fast(100);
    publish(false);
    server_->stop_listening();
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"Erreur HTTPS/TLS: 12029\nServeur injoignable : v\u00e9rifiez votre connexion"));
    ASSERT_TRUE(window.wait_text(network, L"Nouvel essai automatique dans "));
    EXPECT_EQ(window.text(server_line), L"V\u00e9rification du serveur \u00e9chou\u00e9e");
    EXPECT_EQ(window.text(phase), L"Op\u00e9ration interrompue");
    EXPECT_EQ(window.text(files_line), L"Fichiers non v\u00e9rifi\u00e9s");
    // What is installed is known without the server.
    EXPECT_EQ(window.text(versions), L"Install\u00e9e : aucune\nDisponible : inconnue");
    EXPECT_FALSE(window.enabled(play));
    EXPECT_TRUE(window.enabled(verify));
    window.screenshot(name("retrying"));
    // The second failure waits longer: 30 s of the window's clock.
    ASSERT_TRUE(window.wait_text(network, L"Nouvel essai automatique dans 2"));
    window.screenshot(name("retrying-again"));

    server_->listen_again();
    expect_verified(window);
    // (The patcher probe may have met the server's last moment down: it says so on a line above.)
    EXPECT_TRUE(window.text(step).ends_with(L"Client v\u00e9rifi\u00e9. Moteur natif ou ressources de d\u00e9marrage "
                                            L"manquants dans la publication."))
        << utf16_to_utf8(window.text(step));
    EXPECT_EQ(window.text(phase), L"Fichiers v\u00e9rifi\u00e9s\t100 %");
}

// The server is lost in the middle of the update: the indicator no longer says connected, the
// download is tried again by itself and ends from what was kept.
TEST_F(MainWindowTest, AServerLostDuringTheUpdateIsShownThenTriedAgain) {
    FastSchedules fast(100);
    publish(true);
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(files_line, L"Progression : "));
    server_->stop_listening();
    ASSERT_TRUE(window.wait_text(network, L"Nouvel essai automatique dans "));
    expect_advice(window, L"v\u00e9rifiez votre connexion");
    EXPECT_EQ(window.text(server_line), L"Serveur de mises \u00e0 jour : \u00e9change interrompu");
    EXPECT_EQ(window.text(phase), L"Op\u00e9ration interrompue");
    window.screenshot(name("failed-during-update"));
    server_->listen_again();
    expect_verified(window);
}

// A failure the player must mend is not retried: the advice names what to do.
TEST_F(MainWindowTest, ARefusedServerAddressIsNotTriedAgain) {
    FastSchedules fast(100);
    test::write_bytes(dir / L"valmorine.ini", "[connection]\nurl=http://127.0.0.1:9/\ndevelopment=0\n");
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"Seule une origine HTTPS approuvee est autorisee\nAdresse refus\u00e9e : "
                                       L"corrigez-la dans Param\u00e8tres"));
    EXPECT_EQ(window.text(network).find(L"Nouvel essai"), std::wstring::npos);
    window.screenshot(name("failed-setup"));
}

// A release published while the window sits idle is noticed by its look every 10 minutes (here
// fast), shown, and installed at once.
TEST_F(MainWindowTest, AReleasePublishedWhileIdleIsInstalledByItself) {
    FastSchedules fast(10);
    server_ = serve_release(0, release8_route());
    configure(server_->url("/"));
    test::PatcherWindow window(patcher);
    expect_verified(window);
    EXPECT_GT(requests_for(*server_, "/manifest.rpm"), 0);
    const int manifests = requests_for(*server_, "/manifest.rpm");
    // Idle, the window looks again by itself, and finds nothing new.
    ASSERT_TRUE(test::eventually([&] { return requests_for(*server_, "/manifest.rpm") > manifests; }));
    EXPECT_EQ(window.text(versions), L"Install\u00e9e : Saison_7\nDisponible : Saison_7");

    publish_release_8(*server_);
    ASSERT_TRUE(window.wait_text(versions, L"Install\u00e9e : Saison_8\nDisponible : Saison_8"));
    ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9"));
    EXPECT_TRUE(client_installed());
    window.screenshot(name("new-release-installed"));
}

// A body the server trickles just above the low-speed rule (64 bytes a second): what reads it
// to its end takes about a quarter of an hour, so only a stop ends it in a test's time.
std::string held_route(const std::string& path, const std::string& body_file) {
    return ",\n\"" + path + "\": [{\"body_file\": \"" + body_file +
           "\", \"chunk_size\": 64, \"chunk_delay_ms\": 1000}]";
}

// The idle look is only a background check: a window closed while the server holds the look's
// answer ends at once, not when the server lets go.
TEST_F(MainWindowTest, AWindowClosedDuringAHeldIdleLookEndsAtOnce) {
    FastSchedules fast(10);
    // The verification gets the manifest; every later fetch of it (the look's) is held.
    server_ = serve_release(0, ",\n\"/manifest.rpm\": [{\"body_file\": \"manifest.rpm\"}, {\"body_file\": "
                               "\"held.rpm\", \"chunk_size\": 64, \"chunk_delay_ms\": 1000}]");
    test::write_bytes(server_->folder() / L"held.rpm", std::string(60000, 'x'));
    configure(server_->url("/"));
    test::PatcherWindow window(patcher);
    expect_verified(window);
    ASSERT_TRUE(test::eventually([&] { return requests_for(*server_, "/manifest.rpm") == 2; }));
    window.click(close);
    EXPECT_TRUE(window.gone());
    EXPECT_EQ(window.wait_exit(), 0u);
}

// The preload's announcement held by the server: closing the window stops the preload too.
TEST_F(MainWindowTest, AWindowClosedDuringAHeldPreloadEndsAtOnce) {
    server_ = serve_release(0, held_route("/next.rpm", "held.rpm"));
    test::write_bytes(server_->folder() / L"held.rpm", std::string(60000, 'x'));
    configure(server_->url("/"));
    test::PatcherWindow window(patcher);
    expect_verified(window);
    ASSERT_TRUE(test::eventually([&] { return requests_for(*server_, "/next.rpm") == 1; }));
    window.click(close);
    EXPECT_TRUE(window.gone());
    EXPECT_EQ(window.wait_exit(), 0u);
    // Stopped by the close, not ended by the transport's time-out.
    EXPECT_NE(log().find("Annule"), std::string::npos) << log();
    EXPECT_EQ(log().find("12002"), std::string::npos) << log();
}

// Restored from the taskbar, the window looks for a new release at once (its 10 minutes are
// real here: only the restoration can ask).
TEST_F(MainWindowTest, ARestoredWindowLooksForANewReleaseAtOnce) {
    publish(false);
    test::PatcherWindow window(patcher);
    expect_verified(window);
    const int manifests = requests_for(*server_, "/manifest.rpm");
    ShowWindow(window.window(), SW_MINIMIZE);
    ASSERT_TRUE(test::eventually([&] { return IsIconic(window.window()) != FALSE; }));
    ShowWindow(window.window(), SW_RESTORE);
    ASSERT_TRUE(test::eventually([&] { return requests_for(*server_, "/manifest.rpm") > manifests; }));
    // Nothing new: the window says what it said.
    EXPECT_TRUE(test::eventually([&] { return window.text(step).starts_with(L"Client v\u00e9rifi\u00e9"); }));
    EXPECT_EQ(window.text(versions), L"Install\u00e9e : Saison_7\nDisponible : Saison_7");
    EXPECT_TRUE(window.enabled(verify));
    window.screenshot(name("restored"));
}

// A game runs when a new release comes: the window shows it as waiting, with its size, and
// installs it once the game has ended.
TEST_F(MainWindowTest, AReleasePublishedWhileAGameRunsWaitsForIt) {
    FastSchedules fast(10);
    server_ = serve_release(0, release8_route());
    configure(server_->url("/"));
    test::PatcherWindow window(patcher);
    expect_verified(window);
    test::LockHolder game(L"shared", dir.path());
    publish_release_8(*server_);
    ASSERT_TRUE(window.wait_text(phase, L"Mise \u00e0 jour diff\u00e9r\u00e9e"));
    EXPECT_EQ(window.text(versions), L"Install\u00e9e : Saison_7\nDisponible : Saison_8");
    EXPECT_EQ(window.text(files_line), L"Mise \u00e0 jour en attente : 1,00 Mo");
    EXPECT_FALSE(client_installed());
    window.screenshot(name("new-release-waiting"));

    game.release();
    ASSERT_TRUE(window.wait_text(versions, L"Install\u00e9e : Saison_8\nDisponible : Saison_8"));
    ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9"));
    EXPECT_TRUE(client_installed());
}

TEST_F(MainWindowTest, PatcherUpdateWithNothingPublishedVerifiesTheClientAgain) {
    publish(false);
    test::PatcherWindow window(patcher);
    expect_verified(window);
    const int manifests = requests_for(*server_, "/manifest.rpm");
    EXPECT_EQ(requests_for(*server_, "/self.rpm"), 1);

    window.click(patcher_update);
    ASSERT_TRUE(test::eventually([&] { return requests_for(*server_, "/manifest.rpm") > manifests; }));
    expect_verified(window);
    // The check itself, then the verification it starts, each asked for a patcher.
    EXPECT_EQ(requests_for(*server_, "/self.rpm"), 3);
    // The player who asked for a new patcher is told that there is none.
    EXPECT_EQ(window.text(patcher_version_line), L"Patcher v" + std::to_wstring(patcher_version) + L" \u00e0 jour");
    window.screenshot(name("patcher-current"));
}

// A published patcher whose object does not match its descriptor: the verification fetches it
// whole again, says so and still checks the client. A transfer is not held against the
// executable: the next verification tries again.
TEST_F(MainWindowTest, ABrokenPatcherPublicationIsShownAndTheClientStillChecked) {
    const std::string executable = test::patterned_bytes(5000);
    std::string served = executable;
    served[100] ^= 1;
    const std::string digest = sha256_hex(executable);
    const std::string object = "/objects/" + digest;
    publish(false, R"(, "/self.rpm": [{"body_file": "self.rpm"}], "/self.sig": [{"body_file": "self.sig"}], ")" +
                       object + R"(": [{"body_file": "objects/)" + digest + R"("}])");
    const std::string text = self_descriptor_text(patcher_version + 1, patcher_version, executable.size(), digest);
    test::write_bytes(server_->folder() / L"self.rpm", text);
    test::write_bytes(server_->folder() / L"self.sig", test::sign_with_test_key(text));
    test::write_bytes(server_->folder() / L"objects" / utf8_to_utf16(digest), served);

    test::PatcherWindow window(patcher);
    expect_verified(window);
    const std::wstring shown = window.text(step);
    EXPECT_TRUE(
        shown.starts_with(L"Patcher non mis \u00e0 jour : Integrite executable invalide\nClient v\u00e9rifi\u00e9"))
        << utf16_to_utf8(shown);
    EXPECT_NE(log().find("Integrite executable invalide\n"), std::string::npos) << log();
    EXPECT_EQ(requests_for(*server_, object), 3);
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"self" / L"handover.txt"));
    window.screenshot(name("patcher-failed"));

    const int manifests = requests_for(*server_, "/manifest.rpm");
    window.click(verify);
    ASSERT_TRUE(test::eventually([&] { return requests_for(*server_, "/manifest.rpm") > manifests; }));
    expect_verified(window);
    EXPECT_TRUE(window.wait_text(step, L"Patcher non mis \u00e0 jour : Integrite executable invalide"));
    EXPECT_EQ(requests_for(*server_, object), 6);
}

// The newer patcher is staged but the hand-over fails (a folder stands where the helper copy
// goes): the old patcher stays, says so, and checks the client without trying the patcher again.
TEST_F(MainWindowTest, AFailedHandOverIsShownAndTheClientStillChecked) {
    const std::string executable = test::patterned_bytes(5000);
    const std::string digest = sha256_hex(executable);
    publish(false,
            R"(, "/self.rpm": [{"body_file": "self.rpm"}], "/self.sig": [{"body_file": "self.sig"}], "/objects/)" +
                digest + R"(": [{"body_file": "objects/)" + digest + R"("}])");
    const std::string text = self_descriptor_text(patcher_version + 1, patcher_version, executable.size(), digest);
    test::write_bytes(server_->folder() / L"self.rpm", text);
    test::write_bytes(server_->folder() / L"self.sig", test::sign_with_test_key(text));
    test::write_bytes(server_->folder() / L"objects" / utf8_to_utf16(digest), executable);
    fs::create_directories(dir / L".valmorine" / L"self-helper.exe");

    test::PatcherWindow window(patcher);
    expect_verified(window);
    EXPECT_TRUE(
        window.text(step).starts_with(L"Patcher non mis \u00e0 jour : Copie auxiliaire temporaire impossible\n"))
        << utf16_to_utf8(window.text(step));
    EXPECT_NE(log().find("Copie auxiliaire temporaire impossible\n"), std::string::npos) << log();
    // The probe and the staging each read it once; the verification after the hand-over does not.
    EXPECT_EQ(requests_for(*server_, "/self.rpm"), 2);
    EXPECT_TRUE(fs::exists(dir / L".valmorine" / L"self" / L"pending"));
    window.screenshot(name("hand-over-failed"));
}

TEST_F(MainWindowTest, CancelDuringTheUpdateKeepsWhatWasDownloaded) {
    publish(true);
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(files_line, L"Progression : "));
    // The progress line comes before the first byte is written: cancel once some are, so that
    // there is something to keep.
    const fs::path stage = dir / L".valmorine" / L"stage";
    const auto staged_bytes = [&] {
        std::uintmax_t bytes = 0;
        std::error_code failed;
        for (fs::recursive_directory_iterator it(stage, failed), end; !failed && it != end; it.increment(failed)) {
            std::error_code gone;  // a file may move or go while it is looked at
            if (!it->is_regular_file(gone)) continue;
            const std::uintmax_t size = it->file_size(gone);
            if (!gone) bytes += size;
        }
        return bytes;
    };
    ASSERT_TRUE(test::eventually([&] { return staged_bytes() > 0; })) << "no byte of the download was staged";
    window.click(cancel);
    ASSERT_TRUE(window.wait_text(phase, L"Op\u00e9ration interrompue"));
    EXPECT_NE(window.text(step).find(L"nnule"), std::wstring::npos) << utf16_to_utf8(window.text(step));
    // The player's own action: advice, no automatic retry.
    expect_advice(window, L"V\u00e9rifier / r\u00e9parer reprend o\u00f9 il s\u2019est arr\u00eat\u00e9");
    EXPECT_EQ(window.text(network).find(L"Nouvel essai"), std::wstring::npos);
    // The server had answered: its line keeps saying so.
    EXPECT_NE(window.text(server_line).find(L"connect\u00e9"), std::wstring::npos);
    EXPECT_TRUE(window.enabled(verify));
    EXPECT_FALSE(client_installed());
    EXPECT_GT(staged_bytes(), 0u) << "nothing downloaded was kept for the next run";
    window.screenshot(name("cancelled"));
}

TEST_F(MainWindowTest, CloseDuringTheUpdateEndsOnlyAfterTheOperation) {
    publish(true);
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(files_line, L"Progression : "));
    window.click(close);
    EXPECT_TRUE(window.gone());
    EXPECT_EQ(window.wait_exit(), 0u);
    // The operation stopped at a cancellation point, and its failure was still logged.
    EXPECT_NE(log().find("nnule"), std::string::npos) << log();
    EXPECT_FALSE(client_installed());
}

TEST_F(MainWindowTest, DeferredWhileAGameRunsThenRetriedWhenItEnds) {
    publish(false);
    test::LockHolder game(L"shared", dir.path());
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"Vos parties continuent.\nFermez-les : reprise automatique ensuite."));
    EXPECT_EQ(window.text(phase), L"Mise \u00e0 jour diff\u00e9r\u00e9e");
    // What waits: the size of the update, not a progress of nothing.
    EXPECT_EQ(window.text(files_line), L"Mise \u00e0 jour en attente : 3,00 Mo");
    EXPECT_EQ(window.text(network), L"\u00c0 t\u00e9l\u00e9charger : 3,00 Mo");
    EXPECT_TRUE(window.enabled(verify));
    EXPECT_FALSE(window.enabled(play));
    EXPECT_FALSE(client_installed());
    window.screenshot(name("deferred"));

    game.release();
    expect_verified(window);
    window.screenshot(name("resumed"));
}

TEST_F(MainWindowTest, SettingsRefuseAnInvalidValueThenSaveAndVerifyAgain) {
    publish(false);
    test::PatcherWindow window(patcher);
    expect_verified(window);
    const int manifests = requests_for(*server_, "/manifest.rpm");

    HWND dialog = open_settings(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(IsWindowEnabled(window.window()));
    EXPECT_EQ(test::window_text(GetDlgItem(dialog, 201)), utf8_to_utf16(server_->url("/")));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 202)));  // the trusted key cannot be edited

    type_url(dialog, "http://updates.valmorine.example/");
    RECT area{};
    GetWindowRect(dialog, &area);
    test::screenshot_area(area, name("settings-dialog"));
    click_on(GetDlgItem(dialog, IDOK));
    HWND box = nullptr;
    ASSERT_TRUE(
        test::eventually([&] { return (box = test::find_top_window(L"#32770", L"Param\u00e8tres")) != nullptr; }));
    const std::wstring refusal = test::window_text(GetDlgItem(box, 0xFFFF));
    EXPECT_FALSE(refusal.empty());
    RECT box_area{};
    GetWindowRect(box, &box_area);
    test::screenshot_area(box_area, name("settings-refused"));
    EXPECT_FALSE(fs::exists(dir / L".valmorine" / L"settings.ini"));
    click_on(GetDlgItem(box, IDOK));
    ASSERT_TRUE(test::eventually([&] { return !IsWindow(box); }));
    ASSERT_TRUE(IsWindow(dialog)) << "the dialog stays open with the user's entries";

    type_url(dialog, server_->url("/"));
    // Enter in the field activates the default button.
    test::run_x11(L"xdotool key Return");
    ASSERT_TRUE(test::eventually([&] { return !IsWindow(dialog); }));
    EXPECT_NE(test::read_bytes(dir / L".valmorine" / L"settings.ini").find("url=" + server_->url("/") + "\n"),
              std::string::npos);
    ASSERT_TRUE(test::eventually([&] { return requests_for(*server_, "/manifest.rpm") > manifests; }));
    expect_verified(window);
}

TEST_F(MainWindowTest, SettingsSavedWhileAWorkerRunsBehindTheDialogTakeOverWhenItEnds) {
    // A game holds the update back; the settings dialog is open when the game ends and the
    // retry starts a verification (then a slow update) from the old server behind it.
    // Objects so slow that the update is still running when the settings are saved.
    server_ = serve_release(1000);
    configure(server_->url("/"));
    test::LockHolder game(L"shared", dir.path());
    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(phase, L"Mise \u00e0 jour diff\u00e9r\u00e9e"));
    HWND dialog = open_settings(window);
    ASSERT_NE(dialog, nullptr);

    const std::unique_ptr<test::ScriptedServer> moved = serve_release(0);
    // The check that was held back has fetched the manifest already: the retry is the next one.
    const int manifests = requests_for(*server_, "/manifest.rpm");
    game.release();
    ASSERT_TRUE(test::eventually([&] { return requests_for(*server_, "/manifest.rpm") > manifests; }));
    type_url(dialog, moved->url("/"));
    ASSERT_TRUE(window.enabled(cancel)) << "an operation runs behind the dialog";
    test::run_x11(L"xdotool key Return");
    ASSERT_TRUE(test::eventually([&] { return !IsWindow(dialog); }));
    EXPECT_TRUE(test::eventually([&] { return IsWindowEnabled(window.window()) != FALSE; }));

    // The new origin is asked once the old operation has ended, and the client is verified from it.
    ASSERT_TRUE(test::eventually([&] { return requests_for(*moved, "/manifest.rpm") > 0; }));
    expect_verified(window);
    EXPECT_TRUE(IsWindow(window.window())) << "the patcher is still running";
    window.screenshot(name("verified-from-the-new-origin"));
}

TEST_F(MainWindowTest, AFailedSaveKeepsTheDialogAndEveryWayOutEnablesTheWindowAgain) {
    publish(false);
    test::PatcherWindow window(patcher);
    expect_verified(window);
    // The settings file cannot be replaced: a folder stands at its place.
    fs::create_directories(dir / L".valmorine" / L"settings.ini" / L"taken");

    HWND dialog = open_settings(window);
    ASSERT_NE(dialog, nullptr);
    test::run_x11(L"xdotool key Return");
    HWND box = nullptr;
    ASSERT_TRUE(
        test::eventually([&] { return (box = test::find_top_window(L"#32770", L"Param\u00e8tres")) != nullptr; }));
    EXPECT_FALSE(test::window_text(GetDlgItem(box, 0xFFFF)).empty());
    click_on(GetDlgItem(box, IDOK));
    ASSERT_TRUE(test::eventually([&] { return !IsWindow(box); }));
    ASSERT_TRUE(IsWindow(dialog));
    EXPECT_FALSE(IsWindowEnabled(window.window()));

    SetForegroundWindow(dialog);
    test::run_x11(L"xdotool key Escape");
    ASSERT_TRUE(test::eventually([&] { return !IsWindow(dialog); }));
    EXPECT_TRUE(test::eventually([&] { return IsWindowEnabled(window.window()) != FALSE; }));
    EXPECT_TRUE(window.enabled(verify));
}

TEST_F(MainWindowTest, HoveringATextShowsItWholeInATooltip) {
    publish(false);
    test::PatcherWindow window(patcher);
    expect_verified(window);
    const std::wstring shown = window.text(installation_line);
    SetForegroundWindow(window.window());
    RECT r{};
    GetWindowRect(window.control(installation_line), &r);
    HWND tip = nullptr;
    // The pointer is moved within the text until its tooltip shows (a tooltip waits for the
    // pointer to rest, and another window may take the pointer for a moment).
    for (int attempt = 0; attempt < 8 && tip == nullptr; ++attempt) {
        test::run_x11(L"xdotool mousemove " + std::to_wstring((r.left + r.right) / 2 + attempt) + L" " +
                      std::to_wstring((r.top + r.bottom) / 2));
        test::eventually(
            [&] {
                HWND found = test::find_process_window(window.process_id(), L"tooltips_class32");
                if (found != nullptr && IsWindowVisible(found)) tip = found;
                return tip != nullptr;
            },
            std::chrono::seconds(5));
    }
    ASSERT_NE(tip, nullptr) << "no tooltip over the installation line";
    EXPECT_TRUE(test::eventually([&] { return test::window_text(tip) == shown; }))
        << utf16_to_utf8(test::window_text(tip));
    window.screenshot(name("tooltip"));
}

TEST_F(MainWindowTest, WindowAnswersWhileALargeInstallationIsChecked) {
    // Installed and published alike: the check hashes every byte, twice, on the worker.
    const std::string big = test::patterned_bytes(200 * 1000 * 1000);
    files_ = {{"data/big.bin", big}};
    manifest_ = "VALMORINE\t1\nRELEASE\t7\tr7\tSaison_7\t6\nFILE\tdata/big.bin\t" + std::to_string(big.size()) + "\t" +
                sha256_hex(big) + "\n";
    const std::string signature = test::sign_with_test_key(manifest_);
    server_ = std::make_unique<test::ScriptedServer>(
        R"({"/manifest.rpm": [{"body_file": "manifest.rpm"}], "/manifest.sig": [{"body_file": "manifest.sig"}]})");
    test::write_bytes(server_->folder() / L"manifest.rpm", manifest_);
    test::write_bytes(server_->folder() / L"manifest.sig", signature);
    test::write_bytes(dir / L"data" / L"big.bin", big);
    test::write_bytes(dir / L".valmorine" / L"installed.rpm", signed_state_bytes(parse_manifest(manifest_), signature));
    configure(server_->url("/"));

    test::PatcherWindow window(patcher);
    ASSERT_TRUE(window.wait_text(step, L"Controle des fichiers"));
    // A window whose own thread did the check would answer only once it had ended; the answers
    // counted are those that came back while the check was still shown as running. The wait for
    // each is that of a hung window, not a figure of speed: a loaded machine may be slow to
    // schedule the window's thread.
    int answered_during_check = 0;
    while (window.text(step).find(L"Controle des fichiers") != std::wstring::npos) {
        DWORD_PTR result = 0;
        ASSERT_NE(SendMessageTimeoutW(window.window(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 60000, &result), 0)
            << "the window did not answer while the files were checked";
        if (window.text(step).find(L"Controle des fichiers") != std::wstring::npos) ++answered_during_check;
    }
    EXPECT_GT(answered_during_check, 0);
    ASSERT_TRUE(window.wait_text(step, L"Client v\u00e9rifi\u00e9"));
}

}  // namespace
}  // namespace valmorine
