/*
 * Gives a test its own folder below nginx's www root and the matching local url, both built from
 * one unique name. That name also picks the test's own requests out of the access log that all
 * folders share. The port is read from a file in the state folder.
 */
#include "support/nginx_origin.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "core/text.h"
#include "support/test_support.h"

namespace valmorine::test {
namespace fs = std::filesystem;

namespace {
fs::path nginx_state_folder() {
    const char* binaries = std::getenv("VALMORINE_TEST_BINARIES");
    if (binaries == nullptr) throw std::runtime_error("VALMORINE_TEST_BINARIES is not set");
    // The variable holds a Unix path, which Wine reaches through drive Z:.
    return fs::path(L"Z:" + widen_ascii(binaries)) / L"nginx";
}
}  // namespace

NginxOrigin::NginxOrigin() {
    const fs::path state = nginx_state_folder();
    std::string port = read_bytes(state / L"port");
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
    name_ = utf16_to_utf8(unique_name(L"publication"));
    url_ = "http://127.0.0.1:" + port + "/" + name_ + "/";
    folder_ = state / L"www" / widen_ascii(name_);
    fs::create_directories(folder_);
}

NginxOrigin::~NginxOrigin() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::vector<std::string> NginxOrigin::requests() const {
    std::istringstream log(read_bytes(nginx_state_folder() / L"access.log"));
    std::vector<std::string> lines;
    // The closing slash matters: without it, a name ending in -1 would also match the requests of
    // one ending in -10.
    const std::string prefix = "GET /" + name_ + "/";
    for (std::string line; std::getline(log, line);) {
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

}  // namespace valmorine::test
