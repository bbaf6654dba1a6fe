// The text an operator reads for a failure: the tool's own messages as they are, and the
// standard library's file-system errors, whose text is English and cryptic, in French with
// the path they are about.
#pragma once

#include <exception>
#include <string>

namespace valmorine::builder {

std::string operator_text(const std::exception& failure);

}  // namespace valmorine::builder
