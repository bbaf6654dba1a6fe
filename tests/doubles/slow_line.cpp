/*
 * Starts the proxy as a Linux process and shares a temporary folder with it. The constructor
 * passes the paths of a port file and a log there and keeps the port that comes back. From then on
 * through() builds URLs with that port, and most_at_once() reads the log afresh on each call.
 */
#include "doubles/slow_line.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "core/text.h"

namespace valmorine::test {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view loopback = "http://127.0.0.1:";

std::wstring quoted(const std::string& text) { return L"\"" + utf8_to_utf16(text) + L"\""; }

}  // namespace

std::uint16_t url_port(std::string_view url) {
    // A search limited to position 0 is a prefix test.
    if (url.rfind(loopback, 0) != 0) throw std::invalid_argument("not a loopback URL: " + std::string(url));
    // stoul stops at the first character that is no digit, so "8080/a" gives 8080, and it throws
    // when no digit comes first.
    return static_cast<std::uint16_t>(std::stoul(std::string(url.substr(loopback.size()))));
}

SlowLine::SlowLine(std::uint16_t upstream_port, LineShape shape) {
    const std::string folder = unix_path(folder_.path());
    const std::wstring arguments = quoted(source_folder() + "/tests/doubles/slow_line.py") + L" --upstream 127.0.0.1:" +
                                   std::to_wstring(upstream_port) + L" --round-trip-ms " +
                                   std::to_wstring(shape.round_trip_ms) + L" --rate " + std::to_wstring(shape.rate) +
                                   L" --port-file " + quoted(folder + "/port") + L" --log " +
                                   quoted(folder + "/connections.txt");
    // Like the scripted server: the port file is the sign of life, and its removal the stop.
    port_ = run_linux_server(L"/usr/bin/python3 " + arguments, folder_ / L"port");
}

SlowLine::~SlowLine() {
    // With an error code a failed removal cannot throw out of the destructor. The folder itself
    // goes later, as a member.
    std::error_code ignored;
    fs::remove(folder_ / L"port", ignored);
}

unsigned SlowLine::most_at_once() const {
    const fs::path log = folder_ / L"connections.txt";
    std::error_code missing;
    if (!fs::exists(log, missing)) return 0;
    std::istringstream lines(read_bytes(log));
    unsigned most = 0;
    for (std::string line; std::getline(lines, line);) {
        // " at_once=" is nine characters long, hence the 9 below: "opened ... at_once=3" yields 3.
        const std::size_t at = line.find(" at_once=");
        if (line.rfind("opened ", 0) == 0 && at != std::string::npos) {
            most = std::max(most, static_cast<unsigned>(std::stoul(line.substr(at + 9))));
        }
    }
    return most;
}

std::string SlowLine::through(std::string_view url) const {
    const std::size_t after_port = url.find('/', loopback.size());
    // Called only for its check: anything but a loopback URL throws here.
    url_port(url);
    return std::string(loopback) + std::to_string(port_) +
           std::string(after_port == std::string_view::npos ? std::string_view{} : url.substr(after_port));
}

}  // namespace valmorine::test
