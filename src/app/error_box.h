// The error box of the process entry.
#pragma once

#include <string>
#include <string_view>

namespace valmorine {

// Shows the UTF-8 message. A message that is not valid UTF-8 (a system text in the ANSI
// code page) is shown as that code page reads it rather than failing a second time.
void show_error_box(std::string_view message);

// The text the box shows for a message.
std::wstring error_box_text(std::string_view message);

}  // namespace valmorine
