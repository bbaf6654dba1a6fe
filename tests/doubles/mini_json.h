// Just enough JSON to read the logs that test doubles write.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace valmorine::test {

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string string;  // UTF-8
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    // The member `key` of an object; throws when absent.
    const JsonValue& at(const std::string& key) const;
};

// Throws std::runtime_error on malformed input.
JsonValue parse_json(std::string_view text);

}  // namespace valmorine::test
