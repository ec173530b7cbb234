#include "plenko-core/src/ops/textfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "plenko-core/src/os/unique_fd.hpp"

namespace plenko {

namespace {

IoError failed(std::string_view step, const std::filesystem::path& file, int error_number) {
    IoError error = IoError::from_errno(error_number);
    error.text = std::string(step) + " " + file.string() + ": " + error.text;
    return error;
}

IoResult<void> write_all(int fd, std::string_view content, const std::filesystem::path& file) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return std::unexpected(failed("write", file, errno));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    void kept() noexcept { path_.clear(); }

private:
    std::string path_;
};

}  // namespace

IoResult<void> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                       Durability durability) {
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    std::string pattern = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(failed("create", pattern, errno));
    }
    TemporaryFile temporary(pattern);
    if (auto written = write_all(fd.get(), content, pattern); !written) {
        return written;
    }
    if (::fchmod(fd.get(), 0644) != 0) {
        return std::unexpected(failed("chmod", pattern, errno));
    }
    if (durability == Durability::Synced && ::fsync(fd.get()) != 0) {
        return std::unexpected(failed("fsync", pattern, errno));
    }
    // close reports late write errors of some file systems (NFS); the descriptor is gone either way.
    if (::close(fd.release()) != 0) {
        return std::unexpected(failed("close", pattern, errno));
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        return std::unexpected(failed("rename to", path, errno));
    }
    temporary.kept();
    return {};
}

}  // namespace plenko
