// The test game client: follows the client contract of the private channel, or breaks it on
// purpose, as the test says in "game-client-script.txt" (in its current folder, which the
// launch makes the installation folder). It writes what it saw and what it received to
// "game-client-report.txt", one line at a time, so a test reads everything written before
// the patcher terminated it.
//
// Script commands, one per line, run in order:
//   hello [wrong_pid|bad_magic|short]    send a hello (a right one, or a faulty one) and,
//                                        unless faulty, read the welcome
//   request <id> <host> <port> [wrong_nonce|partial|unterminated_host|bad_kind|bad_magic]
//                                        send a request whose identifier is 32 bytes of <id>
//                                        (0-255) and read the response, unless faulty
//   requests <count> <host> <port>       send <count> requests with identifiers never used
//                                        before, reading each response; reports how many were
//                                        answered and refused, every 1024 and before the last
//   flood <count> <host> <port>          send <count> such requests and read no response
//   spawn_child                          start a copy of this client that inherits every
//                                        inheritable handle (the channel's ends, the session
//                                        lock) and runs "child-script.txt", reporting to
//                                        "child-report.txt"
//   block_record <kind>                  put a folder where the patcher writes this game's
//                                        "status" or "error" session record, so that it cannot
//   close_write                          close the upstream pipe end and keep running
//   sleep <ms>
//   wait_for <file>                      wait (up to 60 s) until the test creates the file in
//                                        the client's current folder
//   window <width> <height> <class>      show a top-level window of that class and client size
//                                        until it receives WM_CLOSE (the class may hold spaces
//                                        and UTF-8); on WM_CLOSE the lines of the probe trace
//                                        are reported as "probe_trace_at_close=<line>"
//   dialog                               show a message box until it is closed
//   exit <code>
//   hang                                 never end on its own
// Without a script the client does what a correct client does: hello, then exit 0.
// Two games of one installation can be told apart: the variables VALMORINE_TEST_CLIENT_SCRIPT
// and VALMORINE_TEST_CLIENT_REPORT, inherited from the patcher, name other files.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

HANDLE report_file = INVALID_HANDLE_VALUE;

void report(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(report_file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    FlushFileBuffers(report_file);
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

void put32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
std::uint32_t get32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
std::uint64_t get64(const unsigned char* at) {
    return static_cast<std::uint64_t>(get32(at)) | static_cast<std::uint64_t>(get32(at + 4)) << 32;
}

bool read_all(HANDLE pipe, unsigned char* bytes, DWORD size) {
    DWORD got = 0;
    while (got < size) {
        DWORD read = 0;
        if (!ReadFile(pipe, bytes + got, size - got, &read, nullptr) || read == 0) return false;
        got += read;
    }
    return true;
}

bool write_all(HANDLE pipe, const unsigned char* bytes, DWORD size) {
    DWORD written = 0;
    return WriteFile(pipe, bytes, size, &written, nullptr) && written == size;
}

HANDLE handle_from_variable(const wchar_t* name) {
    wchar_t value[64] = {};
    if (GetEnvironmentVariableW(name, value, 64) == 0) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value, nullptr, 10)));
}

// What the process was given: command line, folder, standard handles, environment (in block
// order) and every handle it holds before it opens anything of its own.
void report_start() {
    report("pid=" + std::to_string(GetCurrentProcessId()));
    const auto value = [](DWORD which) {
        return std::to_string(reinterpret_cast<std::uintptr_t>(GetStdHandle(which)));
    };
    report("std_handles=" + value(STD_INPUT_HANDLE) + " " + value(STD_OUTPUT_HANDLE) + " " + value(STD_ERROR_HANDLE));
    report("command_line=" + narrow(GetCommandLineW()));
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    report("current_folder=" + narrow(folder));
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        report("env=" + narrow(entry));
    }
    FreeEnvironmentStringsW(block);
}

// Reports every handle held, and whether the channel's two pipe ends and the session lock
// are among them.
void report_handles(const std::vector<std::uintptr_t>& values, HANDLE read, HANDLE write) {
    bool read_seen = false;
    bool write_seen = false;
    bool lock_seen = false;
    for (std::uintptr_t value : values) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        const DWORD type = GetFileType(handle);
        std::string line = "handle=" + std::to_string(value);
        if (type == FILE_TYPE_PIPE) {
            line += " pipe";
            read_seen = read_seen || handle == read;
            write_seen = write_seen || handle == write;
        } else if (type == FILE_TYPE_DISK) {
            wchar_t path[1024] = {};
            const DWORD length = GetFinalPathNameByHandleW(handle, path, 1024, FILE_NAME_NORMALIZED);
            const std::string name = length > 0 && length < 1024 ? narrow(path) : std::string("?");
            line += " disk " + name;
            std::string lowered = name;
            for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            lock_seen = lock_seen || lowered.ends_with("\\.valmorine\\usage.lock");
        } else if (type == FILE_TYPE_CHAR) {
            line += " char";
        } else {
            line += " other";  // not a file, pipe or device: an object of the process's own
        }
        report(line);
    }
    report(std::string("channel_check=") + (read_seen && write_seen && lock_seen ? "ok" : "missing") + " read=" +
           (read_seen ? "1" : "0") + " write=" + (write_seen ? "1" : "0") + " lock=" + (lock_seen ? "1" : "0"));
}

std::vector<std::uintptr_t> held_handles() {
    std::vector<std::uintptr_t> values;
    for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) values.push_back(value);
    }
    return values;
}

struct Channel {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    unsigned char nonce[32] = {};
};

void hello(Channel& channel, const std::string& fault) {
    unsigned char message[40] = {'V', 'M', 'G', '1'};
    put32(message + 4, GetCurrentProcessId() + (fault == "wrong_pid" ? 4 : 0));
    if (fault == "bad_magic") message[3] = '2';
    for (int i = 0; i < 32; ++i) message[8 + i] = static_cast<unsigned char>(0xA0 + i);
    const DWORD size = fault == "short" ? 20 : 40;
    report(std::string("hello_written=") + (write_all(channel.write, message, size) ? "1" : "0"));
    if (!fault.empty()) return;

    unsigned char welcome[88] = {};
    if (!read_all(channel.read, welcome, 88)) {
        report("welcome=none");
        return;
    }
    std::memcpy(channel.nonce, welcome + 52, 32);
    report("welcome_magic=" + std::string(reinterpret_cast<char*>(welcome), 4));
    report("welcome_pid=" + std::to_string(get32(welcome + 4)));
    report("welcome_patcher_pid=" + std::to_string(get32(welcome + 8)));
    report("welcome_deadline=" + std::to_string(get64(welcome + 12)));
    report("welcome_challenge=" + hex(welcome + 20, 32));
    report("welcome_nonce=" + hex(welcome + 52, 32));
    report("welcome_server_authorization=" + std::to_string(get32(welcome + 84)));
    report("tick_after_welcome=" + std::to_string(GetTickCount64()));
}

void request(Channel& channel, int id, const std::string& host, std::uint32_t port, const std::string& fault) {
    unsigned char message[396] = {'V', 'M', 'G', '1'};
    put32(message + 4, fault == "bad_kind" ? 2 : 1);
    if (fault == "bad_magic") message[0] = 'X';
    std::memcpy(message + 8, channel.nonce, 32);
    if (fault == "wrong_nonce") message[8 + 31] ^= 1;
    std::memset(message + 40, id, 32);
    if (fault == "unterminated_host") {
        std::memset(message + 72, 'h', 256);
    } else {
        std::memcpy(message + 72, host.data(), host.size() < 255 ? host.size() : 255);
    }
    put32(message + 328, port);
    const std::string forwarded = "account-" + std::to_string(id);
    std::memcpy(message + 332, forwarded.data(), forwarded.size());
    const DWORD size = fault == "partial" ? 20 : 396;
    if (!write_all(channel.write, message, size)) {
        report("request " + std::to_string(id) + " unsent");
        return;
    }
    if (size != 396) return;
    unsigned char response[72] = {};
    if (!read_all(channel.read, response, 72)) {
        report("response " + std::to_string(id) + " none");
        return;
    }
    report("response " + std::to_string(id) + " magic=" + std::string(reinterpret_cast<char*>(response), 4) +
           " result=" + std::to_string(get32(response + 4)) + " id=" + hex(response + 8, 32) +
           " ticket=" + hex(response + 40, 32));
}

// A request whose identifier is made of its number, so that none repeats within the run.
void fill_numbered_request(unsigned char (&message)[396], const Channel& channel, std::uint32_t n,
                           const std::string& host, std::uint32_t port) {
    std::memset(message, 0, sizeof(message));
    std::memcpy(message, "VMG1", 4);
    put32(message + 4, 1);
    std::memcpy(message + 8, channel.nonce, 32);
    std::memset(message + 40, 0x5A, 32);
    put32(message + 40, n);
    std::memcpy(message + 72, host.data(), host.size() < 255 ? host.size() : 255);
    put32(message + 328, port);
    std::memcpy(message + 332, "numbered", 8);
}

void numbered_requests(Channel& channel, std::uint32_t count, const std::string& host, std::uint32_t port) {
    unsigned char message[396] = {};
    std::uint32_t answered = 0;
    std::uint32_t refused = 0;
    const auto progress = [&] {
        report("requests answered=" + std::to_string(answered) + " refused=" + std::to_string(refused));
    };
    for (std::uint32_t n = 1; n <= count; ++n) {
        if (n == count) progress();
        fill_numbered_request(message, channel, n, host, port);
        unsigned char response[72] = {};
        if (!write_all(channel.write, message, 396) || !read_all(channel.read, response, 72)) {
            report("request " + std::to_string(n) + " unanswered");
            return;
        }
        ++answered;
        if (get32(response + 4) == 1) ++refused;
        if (n % 1024 == 0) progress();
    }
    progress();
}

// Requests sent one after another while the responses pile up unread.
void flood(const Channel& channel, std::uint32_t count, const std::string& host, std::uint32_t port) {
    unsigned char message[396] = {};
    for (std::uint32_t n = 1; n <= count; ++n) {
        fill_numbered_request(message, channel, n, host, port);
        if (!write_all(channel.write, message, 396)) {
            report("flood_unsent=" + std::to_string(n));
            return;
        }
    }
    report("flood_written=" + std::to_string(count));
}

void spawn_child() {
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    SetEnvironmentVariableW(L"VALMORINE_TEST_CLIENT_SCRIPT", L"child-script.txt");
    SetEnvironmentVariableW(L"VALMORINE_TEST_CLIENT_REPORT", L"child-report.txt");
    std::wstring command_line = L"\"" + std::wstring(own) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    const BOOL ok =
        CreateProcessW(own, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started);
    report("child_started=" + std::string(ok ? "1" : "0"));
    if (!ok) return;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

// The patcher's probe writes its trace before it asks the window to close, and every later
// probe rewrites it; what it held when the request arrived is kept in the report, since the
// trace on disk may by then come from a probe that ran after the window was gone.
void report_probe_trace() {
    std::ifstream trace(".valmorine\\game-probe-trace.txt", std::ios::binary);
    std::string line;
    while (std::getline(trace, line)) report("probe_trace_at_close=" + line);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        report("window_close_received");
        report_probe_trace();
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void show_window(int width, int height, const std::wstring& class_name) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    if (!RegisterClassW(&window_class)) {
        report("window_class_failed=" + std::to_string(GetLastError()));
        return;
    }
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowExW(0, class_name.c_str(), L"Valmorine test client", WS_OVERLAPPEDWINDOW, 10, 10,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                  window_class.hInstance, nullptr);
    if (window == nullptr) {
        report("window_failed=" + std::to_string(GetLastError()));
        return;
    }
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    RECT client{};
    GetClientRect(window, &client);
    report("window_shown width=" + std::to_string(client.right) + " height=" + std::to_string(client.bottom));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::wstring file_name(const wchar_t* variable, const wchar_t* fallback) {
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(variable, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring(fallback);
}

std::vector<std::string> read_script() {
    std::ifstream file(std::filesystem::path(file_name(L"VALMORINE_TEST_CLIENT_SCRIPT", L"game-client-script.txt")),
                       std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    if (lines.empty()) lines = {"hello", "exit 0"};
    return lines;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Looked at before the client opens anything itself.
    const std::vector<std::uintptr_t> inherited = held_handles();
    Channel channel;
    channel.read = handle_from_variable(L"VALMORINE_GATE_READ");
    channel.write = handle_from_variable(L"VALMORINE_GATE_WRITE");

    report_file =
        CreateFileW(file_name(L"VALMORINE_TEST_CLIENT_REPORT", L"game-client-report.txt").c_str(), FILE_APPEND_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    report_start();
    report_handles(inherited, channel.read, channel.write);

    for (const std::string& line : read_script()) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        report("step " + line);
        if (command == "hello") {
            std::string fault;
            words >> fault;
            hello(channel, fault);
        } else if (command == "request") {
            int id = 0;
            std::string host;
            std::uint32_t port = 0;
            std::string fault;
            words >> id >> host >> port >> fault;
            request(channel, id, host, port, fault);
        } else if (command == "requests") {
            std::uint32_t count = 0;
            std::string host;
            std::uint32_t port = 0;
            words >> count >> host >> port;
            numbered_requests(channel, count, host, port);
        } else if (command == "flood") {
            std::uint32_t count = 0;
            std::string host;
            std::uint32_t port = 0;
            words >> count >> host >> port;
            flood(channel, count, host, port);
        } else if (command == "spawn_child") {
            spawn_child();
        } else if (command == "block_record") {
            std::string kind;
            words >> kind;
            const std::string name =
                ".valmorine\\session-" + std::to_string(GetCurrentProcessId()) + "-" + kind + ".txt";
            report("record_blocked=" + std::string(CreateDirectoryA(name.c_str(), nullptr) ? "1" : "0"));
        } else if (command == "close_write") {
            CloseHandle(channel.write);
        } else if (command == "sleep") {
            DWORD ms = 0;
            words >> ms;
            Sleep(ms);
        } else if (command == "wait_for") {
            std::string name;
            words >> name;
            const std::wstring file = widen(name);
            for (int i = 0; i < 6000 && GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
        } else if (command == "window") {
            int width = 0;
            int height = 0;
            words >> width >> height;
            std::string class_name;
            std::getline(words >> std::ws, class_name);
            show_window(width, height, widen(class_name));
        } else if (command == "dialog") {
            MessageBoxW(nullptr, L"Le client de test a rencontre une erreur", L"Erreur", MB_OK);
            report("dialog_closed");
        } else if (command == "exit") {
            UINT code = 0;
            words >> code;
            report("exiting");
            CloseHandle(report_file);
            ExitProcess(code);
        } else if (command == "hang") {
            Sleep(INFINITE);
        }
    }
    report("script_done");
    return 0;
}
