#include "files/own_file.h"

#include "core/platform_path.h"

namespace valmorine {

namespace {

// The check reads the link count through the handle that will write, so no other name can
// be swapped in between.
bool single_link(const UniqueFile& file) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(file.get(), &information) && information.nNumberOfLinks == 1;
}

UniqueFile open_file(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition) {
    return UniqueFile(CreateFileW(platform_path(path).c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

UniqueFile open_own_file(const std::filesystem::path& path, DWORD access, DWORD share, OwnFile mode) {
    UniqueFile file = open_file(path, access, share, mode == OwnFile::resume ? OPEN_EXISTING : OPEN_ALWAYS);
    if (!file) return file;
    if (!single_link(file)) {
        file.reset();
        if (mode == OwnFile::resume) return file;
        // Removing this name leaves the other file as it was; the new file has no other name.
        if (!DeleteFileW(platform_path(path).c_str())) return file;
        file = open_file(path, access, share, CREATE_NEW);
        if (file && !single_link(file)) file.reset();
        return file;
    }
    // Truncated only once it is known to be the patcher's own.
    if (mode == OwnFile::truncate && !SetEndOfFile(file.get())) file.reset();
    return file;
}

bool has_other_links(const std::filesystem::path& path) {
    const UniqueFile file(CreateFileW(platform_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(file.get(), &information) && information.nNumberOfLinks > 1;
}

}  // namespace valmorine
