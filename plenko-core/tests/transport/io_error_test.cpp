/*
 * Checks how an errno value becomes an error with a kind, the kept number, a time-out flag and a
 * text, using Linux's error numbers and messages.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "plenko-core/src/transport/io.hpp"

namespace plenko {
namespace {

TEST(IoErrorTest, ClassifiesOperatingSystemErrors) {
    using K = IoError::Kind;
    // EAGAIN counts as a time-out although its kind is WouldBlock, since a socket read that
    // reaches its limit reports it; EINTR has its own kind but is no time-out.
    const struct {
        int error_number;
        K kind;
        bool is_timeout;
        const char* text;
    } cases[] = {
        {EAGAIN, K::WouldBlock, true, "Resource temporarily unavailable (os error 11)"},
        {ETIMEDOUT, K::TimedOut, true, "Connection timed out (os error 110)"},
        {EINTR, K::Interrupted, false, "Interrupted system call (os error 4)"},
        {ECONNRESET, K::Other, false, "Connection reset by peer (os error 104)"},
        {EPIPE, K::Other, false, "Broken pipe (os error 32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const IoError error = IoError::from_errno(c.error_number);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.os_errno, c.error_number);
        EXPECT_EQ(error.is_timeout(), c.is_timeout);
        EXPECT_EQ(error.text, c.text);
    }
}

}  // namespace
}  // namespace plenko
