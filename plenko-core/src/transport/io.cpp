/*
 * Builds IoError values, either from an errno, which decides both kind and text, or with errno 0
 * for errors that carry no system error number.
 */
#include "plenko-core/src/transport/io.hpp"

#include <cerrno>

#include "plenko-core/src/os/os_error.hpp"

namespace plenko {

namespace {

IoError::Kind classify(int error_number) {
    // Linux gives both names the same number, so a switch with a case for each would not compile.
    if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
        return IoError::Kind::WouldBlock;
    }
    if (error_number == ETIMEDOUT) {
        return IoError::Kind::TimedOut;
    }
    if (error_number == EINTR) {
        return IoError::Kind::Interrupted;
    }
    return IoError::Kind::Other;
}

}  // namespace

IoError IoError::from_errno(int error_number) {
    return IoError{classify(error_number), error_number, os_error_text(error_number)};
}

IoError IoError::timed_out() {
    return IoError{Kind::TimedOut, 0, "timed out"};
}

IoError IoError::other(std::string text) {
    return IoError{Kind::Other, 0, std::move(text)};
}

}  // namespace plenko
