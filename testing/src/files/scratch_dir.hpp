#pragma once

// A fresh private directory under the system's temporary directory, removed with everything in
// it when its owner goes: for the configuration files, scenarios and stand-in programs of one
// test, or of one simulator run.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace plenko::testing {

class ScratchDir {
public:
    // A directory named "<prefix>-" and six random characters. A prefix that is an absolute
    // path, for example "/dev/shm/plenko-bench", chooses the parent directory as well.
    [[nodiscard]] static std::expected<ScratchDir, std::string> create(std::string_view prefix);

    // For tests and benchmarks: a directory that cannot be created aborts the program with a
    // message.
    explicit ScratchDir(std::string_view prefix = "plenko-test");
    ScratchDir(ScratchDir&& other) noexcept;
    ScratchDir& operator=(ScratchDir&&) = delete;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // The full path of `name` in the directory; nothing is created.
    [[nodiscard]] std::filesystem::path file(std::string_view name) const { return path_ / name; }
    // Writes `text` to the file `name` in the directory, replacing it, and returns its full path.
    std::filesystem::path write_file(std::string_view name, std::string_view text) const;
    // The whole content of the file `name` in the directory; empty when it cannot be read.
    [[nodiscard]] std::string read_file(std::string_view name) const;

private:
    struct Adopt {};
    ScratchDir(Adopt, std::filesystem::path path) noexcept;

    std::filesystem::path path_;  // empty once moved from
};

}  // namespace plenko::testing
