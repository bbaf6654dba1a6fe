/*
 * Gives the Windows tests unique names, folders that clean up after themselves, and control over
 * other processes. ChildProcess owns a process handle, and run_program and HolderProcess are built
 * on it. Linux programs go through a launcher process instead and are judged by a visible effect,
 * polled until a deadline, because there is no handle to wait on. Failures are mostly reported as
 * exceptions, which end the test that caused them.
 */
#include "support/test_support.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/handles.h"
#include "core/text.h"

namespace valmorine::test {
namespace fs = std::filesystem;

namespace {
// Atomic, because threads of one test may ask for names at the same time.
std::atomic<unsigned> counter{0};

// The process id separates processes running at once, the ticks separate runs that reuse an id,
// and the counter separates two calls within one tick.
std::wstring unique_suffix() {
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(ticks.QuadPart) + L"-" +
           std::to_wstring(counter.fetch_add(1));
}
}  // namespace

TempDir::TempDir() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // When the buffer is too small, GetTempPathW returns the size it needs, so a length above
    // MAX_PATH means that temp holds no usable path.
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
    path_ = fs::path(temp) / (L"valmorine-test-" + unique_suffix());
    fs::create_directories(path_);
}

// The error_code overloads keep file system errors from throwing out of the destructor; a folder
// that cannot be removed is left behind.
TempDir::~TempDir() {
    std::error_code ignored;
    // Read-only files left by a test would stop the removal.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(path_, ignored);
}

std::wstring unique_name(const std::wstring& stem) { return stem + L"_" + unique_suffix(); }

// With a root of /tmp/fx, "a/b.bin" becomes Z:\tmp\fx\a\b.bin, Z: being the drive that maps the
// Unix root.
fs::path fixture_path(const std::string& relative) {
    const char* root = std::getenv("VALMORINE_TEST_FIXTURES");
    if (root == nullptr) throw std::runtime_error("VALMORINE_TEST_FIXTURES is not set");
    std::wstring windows = L"Z:" + widen_ascii(root) + L"/" + widen_ascii(relative);
    for (wchar_t& c : windows) {
        if (c == L'/') c = L'\\';
    }
    return fs::path(windows);
}

fs::path program_folder() {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer).parent_path();
}

// The program is quoted because its path may contain spaces; the arguments are appended as they
// come, so callers quote their own. CreateProcessW may write into the command line, which is why
// it gets a mutable buffer.
ChildProcess::ChildProcess(const fs::path& program, const std::wstring& arguments, const fs::path& working_folder) {
    std::wstring command = L"\"" + program.wstring() + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // On a loaded machine Wine now and then loses a new process during its own start-up and
    // reports 1359 (nothing of the program ran); a few more tries, then it counts as a failure.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           working_folder.empty() ? nullptr : working_folder.c_str(), &startup, &info)) {
            error = ERROR_SUCCESS;
            break;
        }
        error = GetLastError();
        // ERROR_INTERNAL_ERROR is the 1359 described above; any other error is final at the first
        // attempt.
        if (error != ERROR_INTERNAL_ERROR) break;
    }
    if (error != ERROR_SUCCESS) {
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(error) + " for " + program.string());
    }
    // Only the process handle is kept. While it is open, the system does not give the process id
    // to another process.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
}

ChildProcess::~ChildProcess() {
    if (process_ != nullptr) {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            // Termination is asynchronous, so the wait gives the process time to let go of its
            // files before a TempDir declared earlier is removed.
            TerminateProcess(process_, 74);
            WaitForSingleObject(process_, 10000);
        }
        CloseHandle(process_);
    }
}

// A time-out throws but leaves the process running; the destructor ends it.
std::uint32_t ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        throw std::runtime_error("process did not end in time");
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

void ChildProcess::kill(UINT code) {
    TerminateProcess(process_, code);
    WaitForSingleObject(process_, 10000);
}

// If wait throws, the child's destructor still kills the program.
std::uint32_t run_program(const fs::path& program, const std::wstring& arguments, std::chrono::milliseconds timeout) {
    ChildProcess child(program, arguments);
    return child.wait(timeout);
}

// Works in two stages under one deadline: retry every 10 ms until the event can be opened, then
// wait on it for the time left.
bool wait_for_event(const std::wstring& name, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The other process may not have created the event yet.
    while (std::chrono::steady_clock::now() < deadline) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        if (event != nullptr) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The deadline may have passed since the loop test. Without the clamp, -1 ms would
            // convert to 0xFFFFFFFF, which is INFINITE.
            const DWORD result = WaitForSingleObject(event, static_cast<DWORD>(std::max<long long>(0, left.count())));
            CloseHandle(event);
            return result == WAIT_OBJECT_0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Wine's kernel32 exports this function and Windows' does not, so a null pointer means no Wine.
// The lookup is done once. The returned string comes from the process heap and is freed here after
// being copied.
std::string unix_path(const std::filesystem::path& path) {
    using Convert = char*(CDECL*)(const wchar_t*);
    static const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) throw std::runtime_error("not running under Wine");
    char* converted = convert(std::filesystem::absolute(path).c_str());
    if (converted == nullptr) throw std::runtime_error("no Unix path for " + path.string());
    std::string result = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

void run_linux_program(const std::wstring& command_line, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout) {
    // Exit code 0 says only that the program was started; whether it worked is for done to tell.
    if (run_program(program_folder() / L"linux_launcher.exe", command_line) != 0) {
        throw std::runtime_error("cannot start " + utf16_to_utf8(command_line));
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is asked before the clock is checked, so it runs at least once even with a zero
    // time-out.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("no effect of " + utf16_to_utf8(command_line));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::uint16_t run_linux_server(const std::wstring& command_line, const fs::path& port_file) {
    std::uint16_t port = 0;
    run_linux_program(command_line, [&] {
        std::error_code ignored;
        if (!fs::exists(port_file, ignored)) return false;
        const std::string text = read_bytes(port_file);
        // The file can exist before the port has been written to it; an empty one means ask again.
        if (text.empty()) return false;
        port = static_cast<std::uint16_t>(std::stoul(text));
        return true;
    });
    return port;
}

// The release event is created before the process starts, so the holder's CreateEventW on that
// name opens this same event. It is manual-reset: once set it stays set, even if the holder starts
// waiting later. The ready event is the holder's to create, hence the polling in wait_for_event.
HolderProcess::HolderProcess(const fs::path& program, const std::wstring& arguments) {
    const std::wstring ready_name = unique_name(L"Local\\ValmorineTestReady");
    const std::wstring release_name = unique_name(L"Local\\ValmorineTestRelease");
    release_event_ = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
    if (release_event_ == nullptr) throw std::runtime_error("cannot create the release event");
    process_ = std::make_unique<ChildProcess>(program, arguments + L" " + ready_name + L" " + release_name);
    if (!wait_for_event(ready_name, std::chrono::seconds(30))) {
        throw std::runtime_error(program.filename().string() + " did not take its resource");
    }
}

// The process must be gone before the event is closed, and release() uses both. Calling it again
// after a test already did is harmless.
HolderProcess::~HolderProcess() {
    release();
    process_.reset();
    CloseHandle(release_event_);
}

// A holder that was killed or has already ended is not waited for.
void HolderProcess::release() {
    SetEvent(release_event_);
    if (WaitForSingleObject(process_->handle(), 0) == WAIT_TIMEOUT) process_->wait();
}

// Asking for attributes only and sharing everything lets the count be read while other handles to
// the file are open.
std::uint32_t link_count(const std::filesystem::path& path) {
    const UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    if (!file) throw std::runtime_error("cannot open " + path.string());
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information))
        throw std::runtime_error("no file information for " + path.string());
    return information.nNumberOfLinks;
}

// Both paths are turned into Unix form and quoted for spaces. The link's name must be free
// beforehand: its appearance is the only sign that ln has done its work.
void make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
    const auto quoted = [](const std::filesystem::path& path) {
        return L"\"" + utf8_to_utf16(unix_path(path)) + L"\"";
    };
    run_linux_program(L"/bin/ln " + quoted(existing) + L" " + quoted(link),
                      [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

}  // namespace valmorine::test
