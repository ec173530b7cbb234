#include "plenko-core/src/transport/io.hpp"

#include <cerrno>
#include <cstring>

namespace plenko {

namespace {

IoError::Kind classify(int error_number) {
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
    // The GNU strerror_r returns a pointer that is either into the buffer or to a static
    // text; both outlive this call, and unlike strerror it is safe on any thread.
    char buffer[128];
    const char* description = strerror_r(error_number, buffer, sizeof buffer);
    return IoError{classify(error_number), error_number,
                   std::string(description) + " (os error " + std::to_string(error_number) + ")"};
}

IoError IoError::timed_out() {
    return IoError{Kind::TimedOut, 0, "timed out"};
}

IoError IoError::other(std::string text) {
    return IoError{Kind::Other, 0, std::move(text)};
}

}  // namespace plenko
