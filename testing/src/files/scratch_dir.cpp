/*
 * Owns a uniquely named temporary directory from creation to recursive removal. An empty path
 * marks an object that owns nothing, which is how moving hands over the duty to delete.
 */
#include "testing/src/files/scratch_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "testing/src/must.hpp"

namespace plenko::testing {

std::expected<ScratchDir, std::string> ScratchDir::create(std::string_view prefix) {
    std::error_code no_temp_dir;
    std::filesystem::path base = std::filesystem::temp_directory_path(no_temp_dir);
    if (no_temp_dir) {
        base = "/tmp";
    }
    // mkdtemp replaces the six X in place, so afterwards `pattern` holds the real name.
    std::string pattern = (base / prefix).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("cannot create a temporary directory in " + pattern);
    }
    return ScratchDir(Adopt{}, std::filesystem::path(pattern));
}

ScratchDir::ScratchDir(std::string_view prefix) : ScratchDir(must(create(prefix))) {}

ScratchDir::ScratchDir(Adopt, std::filesystem::path path) noexcept : path_(std::move(path)) {}

// The exchange guarantees an empty source; a plain move leaves it unspecified, and two destructors
// might then remove the same directory.
ScratchDir::ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::filesystem::path ScratchDir::write_file(std::string_view name, std::string_view text) const {
    const auto full = file(name);
    // The temporary stream closes at the end of this statement, so the text is flushed before the
    // path is returned.
    std::ofstream(full, std::ios::binary | std::ios::trunc) << text;
    return full;
}

std::string ScratchDir::read_file(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace plenko::testing
