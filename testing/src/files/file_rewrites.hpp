#pragma once

// Counts how often a file is replaced by renaming a hidden temporary file onto it (how the
// programs rewrite their metrics files), through the kernel's inotify events on its folder: a
// test sees every rewrite, also two within one second that the file's modification time would
// not tell apart. The events counted are the temporary files moving away: each has a name of
// its own, while identical events in a row (the target's name each time) may be merged into one.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "plenko-core/src/os/unique_fd.hpp"

namespace plenko::testing {

class FileRewrites {
public:
    // Watches the folder of `file`, which must exist; the file need not.
    [[nodiscard]] static std::expected<FileRewrites, std::string> watch(const std::filesystem::path& file);

    // The renames onto the file since the watch began.
    [[nodiscard]] std::size_t count();
    // Waits until the count reaches `at_least`, at most `within`; whether it did.
    [[nodiscard]] bool wait_for(std::size_t at_least, std::chrono::milliseconds within);

private:
    FileRewrites(UniqueFd inotify, std::string temporary_prefix)
        : inotify_(std::move(inotify)), temporary_prefix_(std::move(temporary_prefix)) {}
    // Reads the events that are there without waiting.
    void drain();

    UniqueFd inotify_;
    std::string temporary_prefix_;  // "." + the file's name + "."
    std::size_t count_ = 0;
};

}  // namespace plenko::testing
