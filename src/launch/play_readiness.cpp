/*
 * Refuses play in a fixed order: first a release without its start-up set, then unusable
 * authentication settings, then a client image without the engine marker. The client's path comes
 * from the release, is joined under the installation, and the image found there is mapped so that
 * its marker resource can be judged. The first check that fails throws, so a normal return means
 * that all of them passed.
 */
#include "launch/play_readiness.h"

#include <windows.h>

#include <cstdint>

#include "config/config.h"
#include "core/ascii.h"
#include "core/error.h"
#include "core/handles.h"
#include "files/safe_paths.h"
#include "formats/startup_set.h"

namespace valmorine {
namespace {

// Kept in lower case because entry paths are folded before the comparison; with no folder in it, a
// copy in a subfolder does not match.
constexpr std::string_view client_path = "metin2client.exe";
constexpr WORD engine_marker_id = 40003;

// Loaded as resources only: nothing of the client runs. The module is freed on every path.
bool image_carries_marker(const std::filesystem::path& image) {
    const UniqueModule module(
        LoadLibraryExW(image.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    // A missing or unreadable image gives the same answer as an image without the marker.
    if (!module) return false;
    HRSRC found = FindResourceW(module.get(), MAKEINTRESOURCEW(engine_marker_id), RT_RCDATA);
    if (found == nullptr) return false;
    HGLOBAL loaded = LoadResource(module.get(), found);
    if (loaded == nullptr) return false;
    const void* bytes = LockResource(loaded);
    const DWORD size = SizeofResource(module.get(), found);
    if (bytes == nullptr) return false;
    // The bytes lie inside the mapped module, so they are judged before the module is freed on
    // return.
    return engine_marker_accepted(std::string_view(static_cast<const char*>(bytes), size));
}

}  // namespace

bool release_ready_for_play(const Release& release) { return missing_startup_files(release).empty(); }

const FileEntry* find_client_entry(const Release& release) {
    for (const FileEntry& entry : release.files) {
        if (ascii_lower(entry.path) == client_path) return &entry;
    }
    return nullptr;
}

bool engine_marker_accepted(std::string_view resource) {
    if (resource.size() != 4) return false;
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(resource[i]));
    };
    // Little-endian: 01 00 00 00 gives 1 and is accepted, 00 00 00 01 gives 0x01000000 and is not.
    return (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) == 1;
}

void check_play_readiness(const std::filesystem::path& installation, const Release& release) {
    if (!release_ready_for_play(release)) {
        throw Error("Publication incomplete : moteur natif, DLL V1 et pack/Index requis");
    }
    validate_auth_config(load_config(installation));
    const FileEntry* client = find_client_entry(release);
    if (!image_carries_marker(join_under(installation, client->path))) {
        throw Error("Moteur V1 non protege : compiler ProtectedEngine avant de jouer");
    }
}

}  // namespace valmorine
