// A file of the installation that cannot be read or hashed fails with its manifest path in
// the message ("Lecture pour SHA-256 impossible : data/x"), as the other messages about one
// file name it: the player learns which file to look at.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace valmorine {

// Inside a catch block: the exception being handled, an Error with " : " and `path` after its
// message, any other exception (a file-system error names its path already) unchanged.
std::exception_ptr naming_the_file(std::string_view path);

// sha256_file_hex of `file`, whose manifest path is `path`, failing through naming_the_file.
std::string sha256_of_file_named(const std::filesystem::path& file, std::string_view path);

}  // namespace valmorine
