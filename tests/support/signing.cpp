#include "support/signing.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "core/text.h"
#include "support/test_support.h"

namespace valmorine::test {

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

std::uint32_t run_unix(const std::wstring& command_line) {
    std::wstring command = command_line;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        throw std::runtime_error("cannot start " + utf16_to_utf8(command_line));
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return code;
}

namespace {
std::string source_folder() {
    const char* source = std::getenv("VALMORINE_TEST_SOURCE");
    if (source == nullptr) throw std::runtime_error("VALMORINE_TEST_SOURCE is not set");
    return source;
}
}  // namespace

std::string sign_with_test_key(const std::string& message) {
    TempDir dir;
    write_bytes(dir / L"message", message);
    const std::string source = source_folder();
    const std::wstring command = L"/usr/bin/python3 " + widen_ascii(source) + L"/tests/tools/sign-rs.py " +
                                 widen_ascii(source) + L"/tests/keys/test-private.pem " +
                                 utf8_to_utf16(unix_path(dir / L"message")) + L" " +
                                 utf8_to_utf16(unix_path(dir / L"signature"));
    if (run_unix(command) != 0) throw std::runtime_error("signing failed");
    const std::string signature = read_bytes(dir / L"signature");
    if (signature.size() != 64) throw std::runtime_error("signature is not 64 bytes");
    return signature;
}

std::string test_public_key() { return VALMORINE_TEST_PUBLIC_KEY; }

}  // namespace valmorine::test
