#include "core/block_reader.h"

#include <vector>

#include "core/platform_path.h"

namespace valmorine {

UniqueFile open_shared_for_reading(const std::filesystem::path& path) {
    return UniqueFile(CreateFileW(platform_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

bool read_blocks(const UniqueFile& file, const std::function<void(std::string_view)>& consume) {
    std::vector<char> block(read_block_bytes);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
            return false;
        }
        if (got == 0) return true;
        consume(std::string_view(block.data(), got));
    }
}

}  // namespace valmorine
