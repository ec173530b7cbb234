/*
 * Sends text to standard error straight through the system call, with log_line escaping a line
 * first and then sharing the write loop.
 */
#include "plenko-core/src/ops/log_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "plenko-core/src/text.hpp"

namespace plenko {

void log_line(std::string_view line) noexcept {
    std::string text;
    try {
        text = escape_for_log_line(line);
        text += '\n';
    } catch (...) {
        return;  // out of memory: drop the line rather than end the program here
    }
    write_standard_error(text);
}

void write_standard_error(std::string_view text) noexcept {
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        // A signal may interrupt the call before anything is written, so the same bytes are tried
        // again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        // After a partial write only the unsent tail remains.
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace plenko
