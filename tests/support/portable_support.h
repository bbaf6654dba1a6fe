// Helpers of the tests that build on every platform (the Windows tests under Wine and the
// native tests of the portable layers): bytes, files, failure messages, the source tree.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace valmorine::test {

// Bytes that show any misplaced block: not text, and no two neighbouring 64 KiB blocks alike.
std::string patterned_bytes(std::size_t size);

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// The message of the exception the action throws, or "(no error)".
std::string error_message(const std::function<void()>& action);
inline constexpr const char* no_error = "(no error)";

// The Unix path of the source tree (VALMORINE_TEST_SOURCE, set by the test emulator under Wine
// and by the native build's tests).
std::string source_folder();

// A file of the source tree, by its path relative to the tree's root, as this platform opens
// it (under Wine, through the drive that maps the Unix root).
std::filesystem::path source_file(const std::string& relative);

}  // namespace valmorine::test
