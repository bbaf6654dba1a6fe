/*
 * Adds the manifest path to a hashing Error by rethrowing the exception in flight, sorting it by
 * type and returning a pointer to throw.
 */
#include "release/named_failure.h"

#include "core/error.h"
#include "trust/sha256.h"

namespace valmorine {

std::exception_ptr naming_the_file(std::string_view path) {
    try {
        // With no exception being handled, this would call std::terminate.
        throw;
    } catch (const Error& failure) {
        return std::make_exception_ptr(Error(std::string(failure.what()) + " : " + std::string(path)));
    } catch (...) {
        return std::current_exception();
    }
}

std::string sha256_of_file_named(const std::filesystem::path& file, std::string_view path) {
    try {
        return sha256_file_hex(file);
    } catch (...) {
        std::rethrow_exception(naming_the_file(path));
    }
}

}  // namespace valmorine
