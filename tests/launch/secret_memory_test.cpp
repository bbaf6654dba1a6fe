// Where the session's secrets stand in the real patcher's memory while its game waits after
// three tickets: every committed page is searched for the welcome's nonce and for each ticket.
// The patcher's own buffers hold only the live welcome (the nonce checks every request until
// the session ends); what Wine keeps on its side is recognised by where and how it lies
// (docs/wine.md): the random generator's pool in advapi32, and the SHA-256 state of the last
// ticket's digest, which Wine's CNG keeps in a hash object of its own.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <functional>
#include <thread>

#include "core/handles.h"
#include "doubles/auth_service.h"
#include "launch/game_installation.h"
#include "support/nginx_origin.h"
#include "support/patcher_runner.h"
#include "support/test_support.h"
#include "trust/hex.h"

namespace valmorine {
namespace {
namespace fs = std::filesystem;

struct Copy {
    std::string module;  // the image the page belongs to, empty for private memory
    std::string before;  // up to 16 bytes before the copy
    std::string after;   // up to 48 bytes after it
};

std::vector<Copy> copies_in(HANDLE process, const std::string& needle) {
    std::vector<Copy> copies;
    MEMORY_BASIC_INFORMATION region{};
    for (std::uintptr_t at = 0; VirtualQueryEx(process, reinterpret_cast<void*>(at), &region, sizeof(region)) != 0;
         at = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize) {
        if (region.State != MEM_COMMIT || (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) continue;
        std::string bytes(region.RegionSize, '\0');
        SIZE_T read = 0;
        if (!ReadProcessMemory(process, region.BaseAddress, bytes.data(), bytes.size(), &read)) continue;
        bytes.resize(read);
        for (std::size_t found = bytes.find(needle); found != std::string::npos; found = bytes.find(needle, found + 1)) {
            std::string module;
            if (region.Type == MEM_IMAGE) {
                wchar_t name[MAX_PATH] = {};
                GetMappedFileNameW(process, region.BaseAddress, name, MAX_PATH);
                for (const wchar_t c : std::wstring(name)) module += static_cast<char>(c < 128 ? c : '?');
            }
            const std::size_t from = found >= 16 ? found - 16 : 0;
            copies.push_back(
                Copy{module, bytes.substr(from, found - from), bytes.substr(found + needle.size(), 48)});
        }
    }
    return copies;
}

std::string described(const std::vector<Copy>& copies) {
    std::string text;
    for (const Copy& copy : copies) {
        text += (copy.module.empty() ? std::string("private") : copy.module) + " before=" + hex_encode(copy.before) +
                " after=" + hex_encode(copy.after) + "\n";
    }
    return text;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Wine's random generator hands out bytes from a pool in advapi32's data.
bool in_wines_random_pool(const Copy& copy) { return ends_with(copy.module, "\\advapi32.dll"); }

// A SHA-256 block holding a 32-byte message: the message, 0x80, zeros, and the length in bits
// (256) big-endian in the block's last 8 bytes.
bool in_a_sha256_block(const Copy& copy) {
    std::string padding = std::string(1, '\x80') + std::string(29, '\0') + std::string("\x01\x00", 2);
    return copy.after.compare(0, padding.size(), padding) == 0;
}

bool wait_for(const std::function<bool()>& done) {
    for (const std::uint64_t until = GetTickCount64() + 60000; GetTickCount64() < until; Sleep(50)) {
        if (done()) return true;
    }
    return done();
}

TEST(SessionSecrets, OnlyTheLiveWelcomeAndWinesOwnCopiesRemainAfterThreeTickets) {
    std::vector<test::AuthReply> replies(3);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        for (std::size_t k = 0; k < 32; ++k) replies[i].ticket[k] = static_cast<char>(0x90 + i * 37 + k * 11);
    }
    test::AuthServiceDouble service(replies);
    test::GameInstallation installation;
    test::NginxOrigin origin;
    test::write_bytes(origin.folder() / L"manifest.rpm", installation.release_text());
    test::write_bytes(origin.folder() / L"manifest.sig", installation.signature());
    const std::string port = std::to_string(service.port());
    installation.configure("url=" + origin.url() +
                           "\ndevelopment=1\nserver_authorization=1\nauth_host=127.0.0.1\nauth_port=" + port + "\n");
    const fs::path patcher = test::install_patcher(installation.path());
    installation.script({"hello", "request 1 127.0.0.1 " + port, "request 2 127.0.0.1 " + port,
                         "request 3 127.0.0.1 " + port, "wait_for scanned", "exit 0"});
    std::thread run([&] { test::run_patcher(patcher, L"--validate-game-startup"); });
    const auto release_the_game = [&] {
        test::write_bytes(installation / L"scanned", "");
        run.join();
    };

    const bool third_answered = wait_for([&] {
        for (const std::string& line : installation.report()) {
            if (line.rfind("response 3 magic=VMG1 result=0 ", 0) == 0) return true;
        }
        return false;
    });
    if (!third_answered) release_the_game();
    ASSERT_TRUE(third_answered) << "the game never had its third ticket";

    const DWORD pid = static_cast<DWORD>(std::stoul(installation.reported("welcome_patcher_pid")));
    const UniqueHandle process(OpenProcess(PROCESS_VM_READ | PROCESS_QUERY_INFORMATION, FALSE, pid));
    const std::string nonce = hex_decode(installation.reported("welcome_nonce"));
    const std::string challenge_end = hex_decode(installation.reported("welcome_challenge")).substr(16);
    std::string unexplained;
    std::size_t live_welcomes = 0;
    // The patcher wipes a response right after writing it, which the game may read first.
    const bool settled = process.valid() && wait_for([&] {
        unexplained.clear();
        live_welcomes = 0;
        for (const Copy& copy : copies_in(process.get(), nonce)) {
            if (copy.before == challenge_end) {
                ++live_welcomes;  // the welcome: the challenge, then the nonce
            } else if (!in_wines_random_pool(copy)) {
                unexplained += "nonce " + described({copy});
            }
        }
        for (std::size_t i = 0; i < replies.size(); ++i) {
            for (const Copy& copy : copies_in(process.get(), replies[i].ticket)) {
                // Only the last ticket's digest may still lie in Wine's hash object.
                if (i + 1 != replies.size() || !in_a_sha256_block(copy)) {
                    unexplained += "ticket " + std::to_string(i + 1) + " " + described({copy});
                }
            }
        }
        return unexplained.empty() && live_welcomes == 1;
    });
    release_the_game();
    ASSERT_TRUE(process.valid());
    EXPECT_TRUE(settled) << "welcomes holding the nonce: " << live_welcomes << "\n" << unexplained;
}

}  // namespace
}  // namespace valmorine
