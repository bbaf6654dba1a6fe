// The "valmorine.ini" that the operator ships beside the patcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace valmorine::builder {

struct ExportedConfig {
    std::string url;
    // Not written: the patcher reads no key from valmorine.ini (it keeps its compiled one, and a
    // line there would change nothing). When the operator names one, its form is still checked.
    std::optional<std::string> public_key;
    std::string website;
    std::optional<std::string> auth_host;  // absent: the patcher's compiled default
    std::uint32_t auth_port = 11000;
    bool server_authorization = true;
    bool development = false;
    bool test_channel = false;  // "channel=test": the announced release while one is published
};

// Refuses, with the patcher's messages, what its validations would refuse; the text read back
// by the patcher's loader gives the same record.
std::string config_file_text(const ExportedConfig& config);

}  // namespace valmorine::builder
