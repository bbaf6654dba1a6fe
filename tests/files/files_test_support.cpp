#include "files/files_test_support.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "core/error.h"

namespace valmorine::test {
namespace fs = std::filesystem;

std::string error_message(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& failure) {
        return failure.what();
    }
    return "(no error)";
}

std::string file_system_error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const fs::filesystem_error& failure) {
        return failure.what();
    }
    return "(no error)";
}

HeldFile::HeldFile(const fs::path& path, Sharing sharing)
    : release_event_(CreateEventW(nullptr, TRUE, FALSE, release_name_.c_str())) {
    if (!release_event_) throw std::runtime_error("cannot create the release event");
    const std::wstring ready_name = unique_name(L"Local\\ValmorineTestHeld");
    const std::wstring mode = sharing == Sharing::exclusive ? L"exclusive" : L"no-delete";
    holder_ = std::make_unique<ChildProcess>(
        program_folder() / L"hold_file.exe",
        L"\"" + path.wstring() + L"\" " + mode + L" " + ready_name + L" " + release_name_);
    if (!wait_for_event(ready_name, std::chrono::seconds(30))) {
        throw std::runtime_error("hold_file did not open " + path.string());
    }
}

void HeldFile::release() {
    SetEvent(release_event_.get());
    holder_->wait();
}

namespace {
// Wine maps Windows paths to Linux ones; this test-only export says how.
std::string unix_name(const fs::path& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) throw std::runtime_error("folder links need Wine");
    char* name = convert(path.c_str());
    if (name == nullptr) throw std::runtime_error("no Linux name for " + path.string());
    std::string result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}


// Wine hands back no usable handle for a Linux process, so the caller waits for the result.
void run_linux(const std::wstring& program, const std::string& arguments, const std::function<bool()>& done) {
    ChildProcess linux_program(program, std::wstring(arguments.begin(), arguments.end()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("Linux program had no effect");
        Sleep(10);
    }
}

bool is_there(const fs::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
}  // namespace

FolderLink::FolderLink(const fs::path& target, const fs::path& link) : link_(link) {
    run_linux(L"/bin/ln", "-s \"" + unix_name(target) + "\" \"" + unix_name(link) + "\"",
              [&] { return is_there(link); });
}

FolderLink::~FolderLink() {
    try {
        run_linux(L"/bin/rm", "-f \"" + unix_name(link_) + "\"", [&] { return !is_there(link_); });
    } catch (const std::exception&) {
        // A link left behind only clutters %TEMP%.
    }
}

}  // namespace valmorine::test
