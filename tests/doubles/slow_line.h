// The slow-line double (slow_line.py) seen from a test: a TCP proxy on the Linux side, in
// front of one loopback port (the tests' nginx, a scripted server), that adds a round trip
// and a bandwidth shared by all its connections. Stopped with the test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/test_support.h"

namespace valmorine::test {

struct LineShape {
    int round_trip_ms = 0;
    std::uint64_t rate = 0;  // bytes per second in each direction, 0 for unlimited
};

class SlowLine {
public:
    SlowLine(std::uint16_t upstream_port, LineShape shape);
    ~SlowLine();
    SlowLine(const SlowLine&) = delete;
    SlowLine& operator=(const SlowLine&) = delete;

    std::uint16_t port() const { return port_; }

    // `url` ("http://127.0.0.1:<port>/...") with its port replaced by the line's.
    std::string through(std::string_view url) const;

    // The most connections that were open through the line at once (the line notes, as each
    // one opens, how many are open).
    unsigned most_at_once() const;

private:
    TempDir folder_;
    std::uint16_t port_ = 0;
};

// The port of "http://127.0.0.1:<port>/...".
std::uint16_t url_port(std::string_view url);

}  // namespace valmorine::test
