#include "files/volume_seek_penalty.h"

#include <windows.h>
#include <winioctl.h>

#include <string>

#include "core/handles.h"

namespace valmorine {

std::optional<bool> volume_seek_penalty(const std::filesystem::path& folder) {
    // The volume's own name ("\\?\Volume{...}\"), wherever it is mounted.
    std::wstring mount_point(MAX_PATH + 1, L'\0');
    std::wstring volume(MAX_PATH + 1, L'\0');
    if (!GetVolumePathNameW(folder.c_str(), mount_point.data(), MAX_PATH + 1) ||
        !GetVolumeNameForVolumeMountPointW(mount_point.c_str(), volume.data(), MAX_PATH + 1)) {
        return std::nullopt;
    }
    volume.resize(volume.find(L'\0'));
    if (volume.ends_with(L'\\')) volume.pop_back();  // the device itself, not its root folder

    // No access rights are needed for this query, so no administrator either.
    const UniqueFile device(
        CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device) return std::nullopt;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
    DWORD returned = 0;
    if (!DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &answer, sizeof(answer),
                         &returned, nullptr) ||
        returned < sizeof(answer)) {
        return std::nullopt;
    }
    return answer.IncursSeekPenalty != FALSE;
}

}  // namespace valmorine
