// The scriptable update server (update_server.py) seen from a test: started on the Linux
// side, reachable on a loopback port, stopped with the test. See update_server.py for the
// script's keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace valmorine::test {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string version;
    std::vector<std::string> lines;                            // header lines, exact
    std::vector<std::pair<std::string, std::string>> headers;  // the same, split

    // Every value of the headers whose name equals `name` without regard to case.
    std::vector<std::string> values(std::string_view name) const;
};

enum class ServerTls {
    none,       // plain HTTP on 127.0.0.1
    trusted,    // HTTPS on localhost with the certificate of the test CA
    untrusted,  // HTTPS on localhost with a self-signed certificate no store trusts
};

class ScriptedServer {
public:
    // `script`: the JSON object of paths and responses.
    explicit ScriptedServer(const std::string& script, ServerTls tls = ServerTls::none);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }

    // The origin followed by `path`: "http://127.0.0.1:<port>" or "https://localhost:<port>".
    std::string url(std::string_view path = "/") const;

    // Where "body_file" entries of the script are looked up.
    const std::filesystem::path& folder() const { return folder_.path(); }

    // The server goes down (connections are refused, bodies sent in pieces are cut) and comes
    // back on the same port.
    void stop_listening();
    void listen_again();

    // Every request received so far, in order.
    std::vector<RecordedRequest> requests() const;

private:
    TempDir folder_;
    ServerTls tls_;
    std::uint16_t port_ = 0;
};

}  // namespace valmorine::test
