#pragma once

// Configuration files for the daemon under test, written into a scratch directory that is
// removed again with everything in it.

#include <filesystem>
#include <string>

#include "plenko-core/src/config.hpp"

namespace plenko::test {

// The configuration record as the TOML text the daemon reads: every table and key written
// out, strings quoted with escapes.
[[nodiscard]] std::string to_toml(const Config& config);

// A fresh directory under the system's temporary directory.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // Writes `text` to the file `name` in the directory and returns its full path.
    std::filesystem::path write_file(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

}  // namespace plenko::test
