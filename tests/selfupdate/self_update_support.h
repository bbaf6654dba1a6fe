// An installation with a patcher of version 6 beside an update server on nginx, and a watch
// over every process that runs from it: the old patcher, its helper copy and the new one.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/handles.h"
#include "support/nginx_origin.h"
#include "support/test_support.h"

namespace valmorine::test {

// What the old patcher reports when the helper copy did not ask it to go in time.
inline constexpr char helper_not_ready[] = "Auxiliaire non pret : le patcher reste ouvert";

// One error box that a process of the installation showed (and the watch dismissed).
struct ShownBox {
    std::wstring program;  // file name of the process that showed it
    std::string text;      // UTF-8
};

class SelfInstallation {
public:
    SelfInstallation();
    ~SelfInstallation();  // ends every process still running from the installation

    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path target() const { return dir_ / L"ValmorinePatcher.exe"; }
    std::filesystem::path state(const std::wstring& name) const { return dir_ / L".valmorine" / name; }
    std::filesystem::path self(const std::wstring& name) const { return state(L"self") / name; }
    NginxOrigin& origin() { return origin_; }

    // "objects/<sha256>", "self.rpm" and "self.sig" for these bytes, signed with the test key.
    void publish(const std::string& executable, std::uint32_t version, std::uint32_t min_version);
    // The same through the publishing tool's "self" command, as an operator publishes; with
    // `new_trusted_key`, a key change to that key, still signed with the test key.
    void publish_with_tool(const std::filesystem::path& executable, const std::string& new_trusted_key = {});

    // The state a completed staging leaves: candidate.bin and pending (no server needed).
    void stage(const std::string& executable, std::uint32_t version, std::uint32_t min_version);
    // The helper copy of the installed patcher.
    std::filesystem::path copy_helper(const std::wstring& file_name = L"self-helper.exe");

    // Dismisses every error box of the installation's processes and records it, until `done`
    // answers true or the time runs out (false then).
    bool watch_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(90));
    const std::vector<ShownBox>& boxes() const { return boxes_; }
    bool box_shown(const std::string& text) const;
    // What the watch saw, for a failure's message.
    std::string seen() const;

    // The processes whose executable lies in the installation (helper copy included).
    std::vector<DWORD> running_processes() const;
    void end_running_processes();

    // The installed patcher's headless self-update ("--self-update-only"), run to its end;
    // returns the exit code of its last run. On a loaded machine the helper copy may start too
    // slowly to answer the old patcher in time: the old patcher then stays and everything stays
    // staged, and a player's next check hands over again. So does this, up to three runs, each
    // time after expect_hand_over_not_ready.
    std::uint32_t self_update_headless();
    // After a hand-over that the helper copy did not answer in time: nothing was half-done (the
    // installed patcher holds `installed_bytes`, the update is still staged, nothing was set
    // aside), and the late helper goes once it finds no parent waiting for it (its box is kept
    // apart from boxes()). `staying` is a process of the installation that stays open, or 0.
    void expect_hand_over_not_ready(const std::string& installed_bytes, DWORD staying = 0);

private:
    TempDir dir_;
    NginxOrigin origin_;
    std::vector<ShownBox> boxes_;
    std::vector<ShownBox> late_helper_boxes_;
    // Every process of the installation the watch has met, kept open to read its exit code.
    struct Met {
        DWORD id;
        std::wstring program;
        std::shared_ptr<void> handle;
    };
    std::vector<Met> met_;
};

// A program started suspended, so that a test can take a name made from its process id (an
// event, a mutex) before it runs.
class SuspendedStart {
public:
    SuspendedStart(const std::filesystem::path& program, const std::wstring& arguments,
                   const std::filesystem::path& working_folder);
    DWORD id() const { return id_; }
    HANDLE handle() const { return process_.get(); }
    void resume();

private:
    UniqueHandle process_;
    UniqueHandle thread_;
    DWORD id_ = 0;
};

// The full image path of a running process; empty when it cannot be asked.
std::wstring process_image(DWORD process_id);

// The executable of version 7 built from the same sources.
std::filesystem::path newer_patcher();

// The same version 7 built for a key change: it trusts the second test key
// (tests/trust/vectors) and names the test key as the key it replaced.
std::filesystem::path rotated_patcher();

// The bytes of the stub that plays a misbehaving new version.
std::string stub_bytes();

inline bool ended(const ChildProcess& process) { return WaitForSingleObject(process.handle(), 0) == WAIT_OBJECT_0; }

inline std::uint32_t exit_code(const ChildProcess& process) {
    DWORD code = 0;
    GetExitCodeProcess(process.handle(), &code);
    return code;
}

}  // namespace valmorine::test
