/*
 * Counts renames of temporary files out of a folder through a non-blocking inotify descriptor. The
 * kernel queues events from the moment watch() succeeds, and both count() and wait_for() first
 * drain that queue into a running total that never goes back.
 */
#include "testing/src/files/file_rewrites.hpp"

#include <poll.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace plenko::testing {

std::expected<FileRewrites, std::string> FileRewrites::watch(const std::filesystem::path& file) {
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid()) {
        return std::unexpected(std::string("inotify_init1: ") + std::strerror(errno));
    }
    // A bare file name has an empty parent path, which inotify cannot watch, so the current
    // directory stands in.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    if (::inotify_add_watch(inotify.get(), folder.c_str(), IN_MOVED_FROM) < 0) {
        return std::unexpected("inotify_add_watch " + folder.string() + ": " + std::strerror(errno));
    }
    return FileRewrites(std::move(inotify), "." + file.filename().string() + ".");
}

std::size_t FileRewrites::count() {
    drain();
    return count_;
}

bool FileRewrites::wait_for(std::size_t at_least, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        drain();
        // Rounded up, since 0.4 ms cut to 0 would end the wait before the deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (count_ >= at_least || left.count() <= 0) {
            return count_ >= at_least;
        }
        pollfd ready{inotify_.get(), POLLIN, 0};
        (void)::poll(&ready, 1, static_cast<int>(left.count()));
    }
}

// The descriptor does not block, so read fails once the queue is empty and ends the loop.
void FileRewrites::drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string_view(event->name).starts_with(temporary_prefix_)) {
                ++count_;
            }
            // Events vary in size: `len` counts the name with its padding.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace plenko::testing
