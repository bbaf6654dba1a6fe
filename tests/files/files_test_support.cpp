/*
 * Turns a filesystem failure into text for comparison, and makes and removes folder symlinks by
 * running the Linux ln and rm programs, each with a condition that tells when the link has
 * appeared or gone.
 */
#include "files/files_test_support.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "core/error.h"
#include "core/text.h"

namespace valmorine::test {
namespace fs = std::filesystem;

std::string file_system_error_text(const std::function<void()>& action) {
    try {
        // Only filesystem_error is caught here; an exception of another type passes on to the
        // caller.
        action();
    } catch (const fs::filesystem_error& failure) {
        return failure.what();
    }
    return "(no error)";
}

namespace {
// Every failed attribute query counts as absent.
bool is_there(const fs::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring quoted(const fs::path& path) { return L"\"" + utf8_to_utf16(unix_path(path)) + L"\""; }
}  // namespace

FolderLink::FolderLink(const fs::path& target, const fs::path& link) : link_(link) {
    run_linux_program(L"/bin/ln -s " + quoted(target) + L" " + quoted(link), [&] { return is_there(link); });
}

// An exception leaving a destructor would end the whole test program, so a failed removal is
// swallowed.
FolderLink::~FolderLink() {
    try {
        run_linux_program(L"/bin/rm -f " + quoted(link_), [&] { return !is_there(link_); });
    } catch (const std::exception&) {
        // A link left behind only clutters %TEMP%.
    }
}

}  // namespace valmorine::test
