#include "core/block_reader.h"

#include <algorithm>
#include <vector>

#include "core/platform_path.h"

namespace valmorine {

UniqueFile open_shared_for_reading(const std::filesystem::path& path) {
    return UniqueFile(CreateFileW(platform_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

bool read_blocks(const UniqueFile& file, const std::function<void(std::string_view)>& consume) {
    std::vector<char> block(read_block_bytes);
    return read_blocks(file, block, [&](std::string_view bytes) {
               consume(bytes);
               return true;
           }) == ReadEnd::end_of_file;
}

ReadEnd read_blocks(const UniqueFile& file, std::span<char> buffer,
                    const std::function<bool(std::string_view)>& consume) {
    const DWORD block = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), read_block_bytes));
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), block, &got, nullptr)) return ReadEnd::failed;
        if (got == 0) return ReadEnd::end_of_file;
        if (!consume(std::string_view(buffer.data(), got))) return ReadEnd::stopped;
    }
}

}  // namespace valmorine
