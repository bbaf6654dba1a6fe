// SHA-256 fed piece by piece, for data read once and hashed as it goes by.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace valmorine::builder {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view bytes);
    // The digest text of everything fed since construction; the stream is spent afterwards.
    std::string finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace valmorine::builder
