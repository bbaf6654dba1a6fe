// An installed, signed release holding the client's start-up set, with the test game client
// as "metin2client.exe", ready for a launch.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace valmorine::test {

// The release's text for the start-up set (client bytes given), at the given sequence.
std::string start_up_release_text(std::uint64_t sequence, const std::string& client);

// The built test game client's bytes.
std::string test_client_bytes();

class GameInstallation {
public:
    // Installed at sequence 7 with the given client (the test game client by default); local
    // play (development on, tickets off).
    explicit GameInstallation(const std::string& client = test_client_bytes());

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return dir_ / name; }
    const std::string& release_text() const { return text_; }
    const std::string& signature() const { return signature_; }

    void configure(const std::string& ini_text);
    void script(const std::vector<std::string>& lines, const std::string& name = "game-client-script.txt");
    // The client's report lines (empty when it never started).
    std::vector<std::string> report(const std::string& name = "game-client-report.txt") const;
    // The value after "key=" of the first report line that starts with it, or "".
    std::string reported(const std::string& key, const std::string& name = "game-client-report.txt") const;
    bool report_has(const std::string& line, const std::string& name = "game-client-report.txt") const;
    std::string state_file(const std::string& name) const;

private:
    TempDir dir_;
    std::string text_;
    std::string signature_;
};

// Opens the game process as soon as its report names it, so that a test can read its exit
// code after the patcher has finished with it.
class GameWatcher {
public:
    explicit GameWatcher(const GameInstallation& installation, const std::string& report = "game-client-report.txt");
    ~GameWatcher();
    GameWatcher(const GameWatcher&) = delete;
    GameWatcher& operator=(const GameWatcher&) = delete;

    // Waits until the game has ended and returns its exit code (throws when it never started
    // or does not end in time).
    std::uint32_t exit_code(DWORD timeout_ms = 20000);
    DWORD pid();
    // Whether the process (once its report named it) has not ended yet.
    bool running();

private:
    std::thread thread_;
    std::atomic<HANDLE> process_{nullptr};
    std::atomic<DWORD> pid_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace valmorine::test
