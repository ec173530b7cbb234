#pragma once

// Real parts for the card reader tests: a pipe as the serial reader's byte source, and probes
// that show whether a call left descriptors or processes behind. The scratch directory comes
// from plenko::testing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "plenko-core/src/card/reader.hpp"
#include "plenko-core/src/transport/io.hpp"
#include "testing/src/files/scratch_dir.hpp"

namespace plenko {

// What read_uid returns, written so that a failing comparison shows it readably.
using UidResult = Result<std::optional<Uid>>;

inline void PrintTo(const UidResult& result, std::ostream* out) {
    if (!result) {
        *out << "error " << result.error();
    } else if (!result->has_value()) {
        *out << "no card";
    } else {
        *out << "card " << ::testing::PrintToString(**result);
    }
}

}  // namespace plenko

namespace plenko::testing {

inline UidResult card(Uid uid) {
    return std::optional<Uid>(std::move(uid));
}
inline UidResult no_card() {
    return std::optional<Uid>();
}
inline UidResult transport_error(std::string text) {
    return std::unexpected(PlenkoError::transport(std::move(text)));
}

// The read end of a pipe as a ByteSource. A read finds the bytes the test wrote before it or
// times out at once, so each call of the reader sees exactly what the test put in front of it.
class PipeSource final : public ByteSource {
public:
    explicit PipeSource(int fd) noexcept : fd_(fd) {}
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;
    ~PipeSource() override { ::close(fd_); }

    [[nodiscard]] IoResult<std::size_t> read(std::span<char> buffer) override {
        pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
        if (::poll(&waiting, 1, 0) == 0) {
            return std::unexpected(IoError::timed_out());
        }
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got < 0) {
            return std::unexpected(IoError::from_errno(errno));
        }
        return static_cast<std::size_t>(got);
    }

private:
    int fd_;
};

// The device's end of a pipe, with the source for the reader.
class PipeDevice {
public:
    PipeDevice() {
        std::array<int, 2> fds{};
        if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        source_ = std::make_unique<PipeSource>(fds[0]);
        write_end_ = fds[1];
    }
    PipeDevice(const PipeDevice&) = delete;
    PipeDevice& operator=(const PipeDevice&) = delete;
    ~PipeDevice() { hang_up(); }

    // Hands the read end to a reader; call once.
    [[nodiscard]] std::unique_ptr<ByteSource> take_source() { return std::move(source_); }

    void send(std::string_view bytes) const {
        ASSERT_EQ(::write(write_end_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Closes the device's end: the reader sees the end of the stream.
    void hang_up() {
        if (write_end_ >= 0) {
            ::close(write_end_);
            write_end_ = -1;
        }
    }

private:
    std::unique_ptr<PipeSource> source_;
    int write_end_ = -1;
};

inline std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::size_t count_open_fds() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// True when this process has no child at all, neither running nor waiting to be reaped.
inline bool has_no_children() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// True when the process has ended: gone from /proc, or dead and only waiting for its reaper.
inline bool process_has_ended(pid_t pid) {
    const std::string stat = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) {
        return true;
    }
    // The state follows the parenthesised command name, which may itself hold spaces.
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// Waits on a condition with a generous bound; true once it holds.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        ::poll(nullptr, 0, 5);
    }
    return true;
}

}  // namespace plenko::testing
