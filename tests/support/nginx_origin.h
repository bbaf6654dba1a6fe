// A publication folder of its own on the tests' nginx (the CTest fixture "nginx").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace valmorine::test {

class NginxOrigin {
public:
    // A new folder under nginx's root, removed at the end of the test.
    NginxOrigin();
    ~NginxOrigin();
    NginxOrigin(const NginxOrigin&) = delete;
    NginxOrigin& operator=(const NginxOrigin&) = delete;

    // "http://127.0.0.1:<port>/<folder>/": the url a patcher is configured with.
    const std::string& url() const { return url_; }
    // Where to publish (Windows path of the served folder).
    const std::filesystem::path& folder() const { return folder_; }
    // The access log lines of this folder's requests: "GET <uri> <status> <bytes> range=...".
    std::vector<std::string> requests() const;

private:
    std::string name_;
    std::string url_;
    std::filesystem::path folder_;
};

}  // namespace valmorine::test
