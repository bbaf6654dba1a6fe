#include "app/result_files.h"

#include "files/durable_files.h"
#include "state/state_folder.h"

namespace valmorine {

std::string result_json(std::uint64_t sequence, std::uint64_t transferred) {
    return "{\"sequence\":" + std::to_string(sequence) + ",\"transferred\":" +
           std::to_string(transferred) + ",\"complete\":true}";
}

void write_result(const std::filesystem::path& installation, std::uint64_t sequence,
                  std::uint64_t transferred) {
    write_durable(state_file_path(installation, "result.json"), result_json(sequence, transferred));
}

void write_operation_error(const std::filesystem::path& installation, std::string_view message) {
    write_durable(state_file_path(installation, "operation-error.txt"), message);
}

}  // namespace valmorine
