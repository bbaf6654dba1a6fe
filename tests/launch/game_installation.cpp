/*
 * Builds an installed game in a folder of its own, together with a signed manifest that matches
 * it, and follows the game process started there. One list of small files feeds both the manifest
 * text and the files on disk, so sizes and hashes agree. Tests then write settings and scripts
 * into the folder and read back the report and state files. The watcher polls a report on its own
 * thread until a process id appears, then leaves the id and an open handle in fields its other
 * methods wait on, so the installation must outlive it.
 */
#include "launch/game_installation.h"

#include <sstream>
#include <stdexcept>

#include "formats/manifest.h"
#include "formats/signed_release.h"
#include "support/signing.h"
#include "trust/sha256.h"

namespace valmorine::test {
namespace fs = std::filesystem;

namespace {

// Built on the first call and kept for the life of the program, so callers can hold the reference.
// Its order is also the order of the manifest lines.
const std::vector<std::pair<std::string, std::string>>& start_up_files() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"python22.dll", "python"}, {"granny2.dll", "granny"}, {"speedtreert.dll", "speedtree"},
        {"devil.dll", "devil"},     {"pack/index", "index"},   {"miles/mss32.dll", "miles"}};
    return files;
}

std::string file_line(const std::string& path, const std::string& bytes) {
    // Size and hash come from the same bytes: devil.dll, holding the text "devil", is listed with
    // size 5.
    return "FILE\t" + path + "\t" + std::to_string(bytes.size()) + "\t" + sha256_hex(bytes) + "\n";
}

}  // namespace

std::string test_client_bytes() { return read_bytes(program_folder() / L"test_game_client.exe"); }

std::string start_up_release_text(std::uint64_t sequence, const std::string& client) {
    std::string text = "VALMORINE\t1\nRELEASE\t" + std::to_string(sequence) + "\tr" + std::to_string(sequence) +
                       "\tTest\t6\n" + file_line("metin2client.exe", client);
    for (const auto& [path, bytes] : start_up_files()) text += file_line(path, bytes);
    return text;
}

GameInstallation::GameInstallation(const std::string& client) {
    write_bytes(dir_ / L"metin2client.exe", client);
    for (const auto& [path, bytes] : start_up_files()) write_bytes(dir_ / fs::path(path), bytes);
    text_ = start_up_release_text(7, client);
    // The signature covers exactly this text, so the text must be complete before it is signed and
    // stay unchanged afterwards. The installed state below is made from the same pair.
    signature_ = sign_with_test_key(text_);
    write_bytes(dir_ / L".valmorine" / L"installed.rpm", signed_state_bytes(parse_manifest(text_), signature_));
    configure("development=1\nserver_authorization=0\n");
}

void GameInstallation::configure(const std::string& ini_text) { write_bytes(dir_ / L"valmorine.ini", ini_text); }

void GameInstallation::script(const std::vector<std::string>& lines, const std::string& name) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    write_bytes(dir_ / fs::path(name), text);
}

std::vector<std::string> GameInstallation::report(const std::string& name) const {
    std::vector<std::string> lines;
    // A report that does not exist yet counts as empty, which lets the watcher poll before the
    // game has written anything.
    if (!fs::exists(dir_ / fs::path(name))) return lines;
    std::istringstream text(read_bytes(dir_ / fs::path(name)));
    std::string line;
    while (std::getline(text, line)) lines.push_back(line);
    return lines;
}

std::string GameInstallation::reported(const std::string& key, const std::string& name) const {
    for (const std::string& line : report(name)) {
        // Including the equals sign keeps one key from matching a longer one that starts the same
        // way. For key pid, the line pid=420 gives 420. The first match wins, and a missing key
        // gives the same empty string as an empty value.
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return {};
}

bool GameInstallation::report_has(const std::string& wanted, const std::string& name) const {
    for (const std::string& line : report(name)) {
        if (line == wanted) return true;
    }
    return false;
}

std::string GameInstallation::state_file(const std::string& name) const {
    return read_bytes(dir_ / L".valmorine" / fs::path(name));
}

GameWatcher::GameWatcher(const GameInstallation& installation, const std::string& report) {
    // The report name is copied because the argument may be a temporary; the installation is only
    // referred to, and the thread reads it until it finds an id or is told to stop.
    thread_ = std::thread([this, &installation, report] {
        while (!stop_) {
            const std::string pid = installation.reported("pid", report);
            if (!pid.empty()) {
                const DWORD id = static_cast<DWORD>(std::stoul(pid));
                // The three rights serve the waits, the reading of the exit code and the
                // termination in the destructor. The open handle also keeps the exit code readable
                // after the game has ended.
                process_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id);
                // Stored after the handle, so once an id is visible the attempt to open the
                // process has been made.
                pid_ = id;
                return;
            }
            Sleep(2);
        }
    });
}

GameWatcher::~GameWatcher() {
    // The flag must be set before the join, or a game that never reported an id would keep the
    // thread, and so the destructor, waiting for ever. After the join no new handle can appear.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (HANDLE process = process_.load(); process != nullptr) {
        // A test that failed must not leave its game running.
        TerminateProcess(process, 99);
        CloseHandle(process);
    }
}

DWORD GameWatcher::pid() {
    // Waits up to 5000 times 2 ms, at least ten seconds, and returns 0 if no id was reported by
    // then.
    for (int i = 0; i < 5000 && pid_ == 0; ++i) Sleep(2);
    return pid_;
}

bool GameWatcher::running() {
    for (int i = 0; i < 5000 && process_ == nullptr; ++i) Sleep(2);
    const HANDLE process = process_.load();
    // A wait of zero only asks for the present state: a time-out means that the process has not
    // ended. Without a handle the answer is false.
    return process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

std::uint32_t GameWatcher::exit_code(DWORD timeout_ms) {
    if (thread_.joinable()) {
        // The limit applies once to the start of the game and again to its end, so a call can take
        // about twice timeout_ms. Joining the thread then settles whether there is a handle, and a
        // later call skips this part.
        for (DWORD waited = 0; process_ == nullptr && waited < timeout_ms; waited += 10) Sleep(10);
        stop_ = true;
        thread_.join();
    }
    if (process_ == nullptr) throw std::runtime_error("the game never started");
    if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0)
        throw std::runtime_error("the game is still running");
    // Read only after the wait has succeeded, so this is the final code and not the value Windows
    // gives for a running process.
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

}  // namespace valmorine::test
