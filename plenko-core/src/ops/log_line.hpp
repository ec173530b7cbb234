#pragma once

#include <string_view>

namespace plenko {

// Writes `line` and a line feed to standard error in one unbuffered write (repeated only if
// the kernel takes part of it), so that a line is never torn or lost when the process is killed
// or ends without flushing. Write errors are ignored: there is nowhere else to report them.
// Lines carry outside text (a backend's 422 text, a reader's output, a card's identifier), so
// control characters and bytes that are not UTF-8 are escaped first (escape_for_log_line): one
// event is always one well-formed line.
void log_line(std::string_view line) noexcept;

// Writes `text` to standard error unchanged, in the same untorn way: for a block the program
// wrote itself (a usage text), never for outside text.
void write_standard_error(std::string_view text) noexcept;

}  // namespace plenko
