// Runs an install or a recovery in a process of its own and kills that process at a named
// step, as a power cut or a crash would: no destructor, no unwinding, handles closed by
// the system.
// Usage:
//   transaction_runner install <installation> <objects-folder> <manifest> <signature> <step|->
//   transaction_runner recover <installation> <step|->
// Steps: "active", "backup-<i>", "placed-<i>", "verified", "committed", "cleanup" (install),
// "map", "range-<i>" (a rebuild from the installed copy), "in-flight" (three downloads at
// once, each half-way), "restored-<i>" (roll-back) and "settled" (recovery). Exit codes: 0
// done, 1 failed,
// 77 killed at the step, 64 usage.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "core/text.h"
#include "install/installer.h"
#include "install_test_support.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace {

constexpr UINT killed_exit_code = 77;

// Steps of the transaction, and the transport's events of a rebuild ("map", "range-<i>").
void die_at(valmorine::Installer& installer, valmorine::test::FakeTransport& transport, const std::wstring& step) {
    if (step == L"-") return;
    const std::string wanted = valmorine::utf16_to_utf8(step);
    const auto die_if = [wanted](const std::string& reached) {
        if (reached == wanted) TerminateProcess(GetCurrentProcess(), killed_exit_code);
    };
    valmorine::InstallerTestPeer::on_step(installer, die_if);
    transport.on_event = die_if;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using namespace valmorine;
    if (argc < 2) return 64;
    const std::wstring mode = argv[1];
    try {
        if (mode == L"install" && argc == 7) {
            Installer installer(argv[2], test::test_public_key());
            test::FakeTransport transport;
            transport.add_folder(argv[3]);
            transport.serve_block_maps();
            Release release;
            release.text = test::read_bytes(argv[4]);
            const std::string signature = test::read_bytes(argv[5]);
            die_at(installer, transport, argv[6]);
            // "in-flight": three downloads at once, killed while all three are half-way.
            if (std::wstring(argv[6]) == L"in-flight") {
                transport.parallel = 3;
                transport.meet = 3;
                transport.hold = true;
            }
            installer.install(
                release, signature, transport, [] { return false; }, [](const Progress&) {});
            return 0;
        }
        if (mode == L"recover" && argc == 4) {
            Installer installer(argv[2], test::test_public_key());
            test::FakeTransport unused;
            die_at(installer, unused, argv[3]);
            installer.recover_locked();
            return 0;
        }
        return 64;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
