// Helpers shared by the Windows tests: unique folders, fixture paths, process tools; with the
// helpers that every platform has.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/portable_support.h"

namespace valmorine::test {

// A folder of its own for one test, removed with everything in it at the end. Every Wine
// process of a prefix shares one %TEMP%, so names carry the process id and a counter.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A name no other test process uses (for named kernel objects).
std::wstring unique_name(const std::wstring& stem);

// The Windows form of a folder prepared on the Linux side by a CTest fixture.
std::filesystem::path fixture_path(const std::string& relative);

// The folder of the running test program; the build puts every program there.
std::filesystem::path program_folder();

// A started Windows process, killed at the end of the test if still running. Not for Linux
// programs (see run_linux_program).
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::wstring& arguments,
                 const std::filesystem::path& working_folder = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for the end; returns the exit code, or throws after the time-out.
    std::uint32_t wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    HANDLE handle() const { return process_; }
    DWORD id() const { return id_; }
    void kill(UINT code = 74);

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// Runs a Windows program to its end and returns its exit code.
std::uint32_t run_program(const std::filesystem::path& program, const std::wstring& arguments,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Waits until a named event is set by another process.
bool wait_for_event(const std::wstring& name, std::chrono::milliseconds timeout);

// Runs a Linux program under its Unix path ("/usr/bin/python3 script args") until `done`
// answers true. Wine starts it (through the linux_launcher helper program, which keeps the
// side effects of doing so out of the test's process), but gives no handle to wait on, so
// the caller says what the program's effect is (a file it writes, a link it makes).
void run_linux_program(const std::wstring& command_line, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A server of the Linux side that writes its loopback port (decimal) to `port_file` once it
// listens, and stops once that file is gone: runs it and returns the port.
std::uint16_t run_linux_server(const std::wstring& command_line, const std::filesystem::path& port_file);

// A second name for an existing file (a hard link), made on the Linux side with /bin/ln as
// another program would make it.
void make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);

// The number of names of a file, as the platform counts them through a handle.
std::uint32_t link_count(const std::filesystem::path& path);

// A helper program that takes a resource, sets a ready event and holds the resource until
// its release event is set or it is killed. The two event names are appended to its
// arguments; the constructor returns once the resource is held.
class HolderProcess {
public:
    HolderProcess(const std::filesystem::path& program, const std::wstring& arguments);
    ~HolderProcess();
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    void release();                    // lets the holder end normally, and waits for it
    void kill() { process_->kill(); }  // the holder dies holding its resource

private:
    HANDLE release_event_ = nullptr;
    std::unique_ptr<ChildProcess> process_;
};

// The Linux path of a Windows path (Wine's own mapping; the tests only run under Wine).
std::string unix_path(const std::filesystem::path& path);

}  // namespace valmorine::test
