#include "doubles/scripted_server.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "core/text.h"
#include "doubles/mini_json.h"

namespace valmorine::test {
namespace fs = std::filesystem;

namespace {

// The quotes keep a path with spaces together as one argument.
std::wstring quoted(const std::string& text) { return L"\"" + utf8_to_utf16(text) + L"\""; }

// A file that does not exist yet reads as empty, so requests returns an empty list before the log
// appears.
std::string read_if_present(const fs::path& path) {
    std::error_code missing;
    if (!fs::exists(path, missing)) return {};
    return read_bytes(path);
}

}  // namespace

// Repeated headers give one entry each, in the order received; no match gives an empty list.
std::vector<std::string> RecordedRequest::values(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& [header, value] : headers) {
        if (ascii_lower(header) == ascii_lower(name)) found.push_back(value);
    }
    return found;
}

ScriptedServer::ScriptedServer(const std::string& script, ServerTls tls) : tls_(tls) {
    write_bytes(folder_ / L"script.json", script);
    const std::string folder = unix_path(folder_.path());
    const std::string source = source_folder();

    std::wstring arguments = quoted(source + "/tests/doubles/update_server.py") + L" --script " +
                             quoted(folder + "/script.json") + L" --port-file " + quoted(folder + "/port") +
                             L" --log " + quoted(folder + "/requests.jsonl") + L" --errors " +
                             quoted(folder + "/server-errors.txt");
    if (tls != ServerTls::none) {
        const std::string stem = source + "/tests/doubles/tls/" + (tls == ServerTls::trusted ? "server" : "untrusted");
        arguments += L" --cert " + quoted(stem + ".crt") + L" --key " + quoted(stem + ".key");
    }
    // A Linux program: Wine gives no usable process handle, so the port file is the sign of
    // life, and removing it (or the folder) is what stops the server.
    const fs::path port_file = folder_ / L"port";
    try {
        port_ = run_linux_server(L"/usr/bin/python3 " + arguments, port_file);
    } catch (const std::exception&) {
        throw std::runtime_error("the update server double did not start: " +
                                 read_if_present(folder_ / L"server-errors.txt"));
    }
}

ScriptedServer::~ScriptedServer() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove(folder_ / L"port", ignored);
}

void ScriptedServer::stop_listening() {
    write_bytes(folder_ / L"port.stopped", "");
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    struct Cleanup {
        ~Cleanup() { WSACleanup(); }
    } cleanup;
    // Stopped once a connection is refused.
    for (int attempt = 0; attempt < 600; ++attempt) {
        SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool refused = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0;
        closesocket(probe);
        if (refused) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the update server double did not stop listening");
}

void ScriptedServer::listen_again() {
    std::error_code ignored;
    fs::remove(folder_ / L"port.stopped", ignored);
}

// The path is appended as it stands, so it has to bring its leading slash.
std::string ScriptedServer::url(std::string_view path) const {
    const std::string origin = tls_ == ServerTls::none ? "http://127.0.0.1:" : "https://localhost:";
    return origin + std::to_string(port_) + std::string(path);
}

// Reads the whole log again on each call, so a later call also returns the earlier requests.
std::vector<RecordedRequest> ScriptedServer::requests() const {
    const std::string log = read_if_present(folder_ / L"requests.jsonl");
    std::vector<RecordedRequest> requests;
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find('\n', start);
        if (end == std::string::npos) break;  // a line still being written
        const std::string_view line(log.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // A missing member throws here, so a change to the log format fails the test instead of
        // giving empty fields.
        const JsonValue record = parse_json(line);
        RecordedRequest request;
        request.method = record.at("method").string;
        request.path = record.at("path").string;
        request.version = record.at("version").string;
        for (const JsonValue& text : record.at("lines").array) request.lines.push_back(text.string);
        for (const JsonValue& pair : record.at("headers").array) {
            request.headers.emplace_back(pair.array.at(0).string, pair.array.at(1).string);
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

}  // namespace valmorine::test
