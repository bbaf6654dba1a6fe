/*
 * Sets up a real patcher installation in a temporary folder beside a test server and watches the
 * processes that run from it. A test hands over an update through the server (publish,
 * publish_with_tool) or writes it as already staged (stage), then lets the patcher run under
 * watch_until. That loop polls the process list, fills met_ and boxes_ and closes message boxes,
 * so a waiting process can go on. self_update_headless and expect_hand_over_not_ready are built on
 * it, and seen turns the same lists into failure text. SuspendedStart stands apart: its process
 * runs no code until resume is called.
 */
#include "self_update_support.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "core/ascii.h"
#include "core/handles.h"
#include "core/text.h"
#include "formats/self_descriptor.h"
#include "formats/signed_text.h"
#include "support/publisher.h"
#include "support/signing.h"
#include "trust/sha256.h"

namespace valmorine::test {
namespace fs = std::filesystem;

fs::path newer_patcher() { return program_folder() / L"ValmorinePatcherV7.exe"; }

fs::path rotated_patcher() { return program_folder() / L"ValmorinePatcherV7NewKey.exe"; }

std::string stub_bytes() { return read_bytes(program_folder() / L"stub_patcher.exe"); }

std::wstring process_image(DWORD process_id) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) return {};
    // Windows paths stay below 32768 characters, so one call is enough. length goes in as the
    // capacity and comes back as the count without the terminating null.
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) return {};
    image.resize(length);
    return image;
}

SuspendedStart::SuspendedStart(const fs::path& program, const std::wstring& arguments, const fs::path& working_folder) {
    // CreateProcessW may write into the command line, so it gets a mutable string of its own. The
    // quotes keep a program path with spaces as one argument.
    std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        working_folder.c_str(), &startup, &started)) {
        throw std::runtime_error("cannot start " + program.string());
    }
    process_.reset(started.hProcess);
    thread_.reset(started.hThread);
    id_ = started.dwProcessId;
}

void SuspendedStart::resume() { ResumeThread(thread_.get()); }

SelfInstallation::SelfInstallation() {
    write_bytes(dir_ / L"valmorine.ini", "url=" + origin_.url() + "\ndevelopment=1\n");
    fs::create_directories(dir_ / L".valmorine");
    fs::copy_file(program_folder() / L"ValmorinePatcher.exe", target());
}

// Processes go first: the members are destroyed only after this body, and Windows does not delete
// the file of a program that still runs.
SelfInstallation::~SelfInstallation() { end_running_processes(); }

void SelfInstallation::publish(const std::string& executable, std::uint32_t version, std::uint32_t min_version) {
    // The digest is both the object's name on the server and a value in the descriptor. The
    // signature must cover exactly the text that is written as self.rpm.
    const std::string digest = sha256_hex(executable);
    write_bytes(origin_.folder() / L"objects" / widen_ascii(digest), executable);
    const std::string text = self_descriptor_text(version, min_version, executable.size(), digest);
    write_bytes(origin_.folder() / L"self.rpm", text);
    write_bytes(origin_.folder() / L"self.sig", sign_with_test_key(text));
}

void SelfInstallation::publish_with_tool(const fs::path& executable, const std::string& new_trusted_key) {
    // The tool adds a patcher only to a folder that already publishes a client.
    if (!fs::exists(origin_.folder() / L"manifest.rpm")) {
        const TempDir client;
        write_bytes(client / L"metin2client.exe", "client");
        publish_release(client.path(), origin_.folder(), 1);
    }
    const fs::path key = source_key_file("tests/keys/test-private.pem");
    auto quoted = [](const fs::path& path) { return L"\"" + path.wstring() + L"\""; };
    const std::wstring key_change =
        new_trusted_key.empty() ? L"" : L" --new-trusted-key " + widen_ascii(new_trusted_key);
    const std::uint32_t code =
        run_program(program_folder() / L"valmorine-builder.exe",
                    L"self --executable " + quoted(executable) + L" --publication " + quoted(origin_.folder()) +
                        L" --private-key " + quoted(key) + key_change + L" --allow-test-key-for-tests");
    if (code != 0) throw std::runtime_error("the publishing tool failed with " + std::to_string(code));
}

void SelfInstallation::stage(const std::string& executable, std::uint32_t version, std::uint32_t min_version) {
    const std::string text = self_descriptor_text(version, min_version, executable.size(), sha256_hex(executable));
    fs::create_directories(state(L"self"));
    // Both files come from the same bytes: pending holds the signature and the text that names the
    // size and digest of candidate.bin.
    write_bytes(self(L"candidate.bin"), executable);
    write_bytes(self(L"pending"), signed_text_bytes(sign_with_test_key(text), text));
}

fs::path SelfInstallation::copy_helper(const std::wstring& file_name) {
    const fs::path helper = state(file_name);
    fs::copy_file(target(), helper, fs::copy_options::overwrite_existing);
    return helper;
}

std::vector<DWORD> SelfInstallation::running_processes() const {
    std::vector<DWORD> found;
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return found;
    // The closing backslash limits the match to this folder: with C:\t\a, the program
    // C:\t\ab\x.exe does not count. Both sides are lowered because letter case does not
    // distinguish paths here. A process that cannot be opened gives an empty image, which never
    // matches.
    const std::wstring prefix = ascii_lower(folder().wstring() + L"\\");
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        const std::wstring image = ascii_lower(process_image(entry.th32ProcessID));
        if (image.rfind(prefix, 0) == 0) found.push_back(entry.th32ProcessID);
    }
    return found;
}

std::uint32_t SelfInstallation::self_update_headless() {
    const std::string installed = read_bytes(target());
    const fs::path error = state(L"operation-error.txt");
    std::uint32_t code = 0;
    for (int run = 1; run <= 3; ++run) {
        // A report left by an earlier run must not be read as the answer of this one.
        fs::remove(error);
        ChildProcess old_patcher(target(), L"--self-update-only", folder());
        if (!watch_until([&] { return ended(old_patcher); })) {
            ADD_FAILURE() << "the old patcher did not end: " << seen();
            return STILL_ACTIVE;
        }
        code = exit_code(old_patcher);
        // Only one outcome leads to another run: exit code 1 with exactly the helper_not_ready
        // text. If run 1 ends that way and run 2 ends with 0, the result is 0; if all three end
        // that way, the loop runs out and 1 is returned.
        if (code != 1 || !fs::exists(error) || read_bytes(error) != helper_not_ready) return code;
        std::printf("run %d: the helper copy did not answer in time; the next run hands over again\n", run);
        expect_hand_over_not_ready(installed);
    }
    return code;
}

void SelfInstallation::expect_hand_over_not_ready(const std::string& installed_bytes, DWORD staying) {
    EXPECT_EQ(read_bytes(target()), installed_bytes);
    EXPECT_TRUE(fs::exists(self(L"pending")));
    EXPECT_TRUE(fs::exists(self(L"candidate.bin")));
    EXPECT_FALSE(fs::exists(self(L"previous.bin")));
    const std::size_t before = boxes_.size();
    EXPECT_TRUE(watch_until([&] {
        const std::vector<DWORD> running = running_processes();
        // An empty list satisfies all_of, so with staying 0 this waits until no process is left.
        return std::all_of(running.begin(), running.end(), [&](DWORD id) { return id == staying; });
    })) << seen();
    // What a helper says that finds its parent gone or no longer asking; any other box stays.
    const auto late = std::stable_partition(
        boxes_.begin() + static_cast<std::ptrdiff_t>(before), boxes_.end(), [](const ShownBox& box) {
            return box.text != "Parent ne demande pas le remplacement" && box.text != "Processus parent inaccessible";
        });
    // The late boxes now stand at the end, with the order of the others unchanged. With before = 1
    // and the boxes A, B, late, C, the order becomes A, B, C, late, and only the last one changes
    // lists.
    late_helper_boxes_.insert(late_helper_boxes_.end(), late, boxes_.end());
    boxes_.erase(late, boxes_.end());
}

void SelfInstallation::end_running_processes() {
    for (const DWORD id : running_processes()) {
        const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (!process) continue;
        TerminateProcess(process.get(), 74);
        WaitForSingleObject(process.get(), 10000);
    }
}

namespace {

struct BoxSearch {
    std::vector<DWORD> owners;
    std::vector<HWND> found;
};

std::string window_text(HWND window) {
    std::wstring text(4096, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), 4096)));
    return utf16_to_utf8(text);
}

}  // namespace

bool SelfInstallation::watch_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is asked before the clock is read, so a condition that already holds gives true at
    // once; a box still open then is neither recorded nor closed.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        BoxSearch search{running_processes(), {}};
        for (const DWORD id : search.owners) {
            // met_ keeps a handle to each process it lists, and Windows does not reuse an id while
            // such a handle is open. A known id is therefore still the same process.
            if (std::any_of(met_.begin(), met_.end(), [&](const Met& met) { return met.id == id; })) continue;
            if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id)) {
                met_.push_back({id, fs::path(process_image(id)).filename().wstring(),
                                std::shared_ptr<void>(process, [](HANDLE h) { CloseHandle(h); })});
            }
        }
        EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                auto* s = reinterpret_cast<BoxSearch*>(parameter);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t name[16] = {};
                GetClassNameW(window, name, 16);
                // #32770 is the window class of Windows dialogs, message boxes included. The owner
                // must be in the process list taken at the start of this pass.
                if (std::wstring(name) == L"#32770" && IsWindowVisible(window) &&
                    std::find(s->owners.begin(), s->owners.end(), owner) != s->owners.end()) {
                    s->found.push_back(window);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        for (HWND box : search.found) {
            DWORD owner = 0;
            GetWindowThreadProcessId(box, &owner);
            HWND text = GetDlgItem(box, 0xFFFF);
            boxes_.push_back({fs::path(process_image(owner)).filename().wstring(),
                              text != nullptr ? window_text(text) : std::string()});
            // Posting does not block on the other process as sending would. The box then gets up
            // to two seconds (100 times 20 ms) to vanish, because one still there on the next pass
            // would be recorded twice.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(20);
        }
        Sleep(50);
    }
    return true;
}

bool SelfInstallation::box_shown(const std::string& text) const {
    return std::any_of(boxes_.begin(), boxes_.end(), [&](const ShownBox& box) { return box.text == text; });
}

std::string SelfInstallation::seen() const {
    std::string text;
    for (const auto& [title, list] :
         {std::pair{"boxes:", &boxes_}, std::pair{"; late helpers' boxes:", &late_helper_boxes_}}) {
        text += title;
        for (const ShownBox& box : *list) text += " [" + fs::path(box.program).string() + ": " + box.text + "]";
    }
    text += "; processes:";
    for (const Met& met : met_) {
        // 259 (STILL_ACTIVE) in this list means that the process had not ended.
        DWORD code = 0;
        GetExitCodeProcess(met.handle.get(), &code);
        text += " [" + fs::path(met.program).string() + " " + std::to_string(met.id) + " exit " + std::to_string(code) +
                "]";
    }
    std::error_code ignored;
    for (const fs::path& listed : {folder(), state(L""), state(L"self")}) {
        text += "; files in " + listed.filename().string() + ":";
        for (const auto& entry : fs::directory_iterator(listed, ignored))
            text += " " + entry.path().filename().string();
    }
    return text;
}

}  // namespace valmorine::test
