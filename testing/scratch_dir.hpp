#pragma once

// A fresh directory under the system's temporary directory, removed with everything in it
// when the owner goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace plenko::testing {

class ScratchDir {
public:
    explicit ScratchDir(std::string_view prefix = "plenko-test");
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // Writes `text` to the file `name` in the directory and returns its full path.
    std::filesystem::path write_file(const std::string& name, std::string_view text) const;
    // The whole content of the file `name` in the directory; empty when it cannot be read.
    [[nodiscard]] std::string read_file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

}  // namespace plenko::testing
