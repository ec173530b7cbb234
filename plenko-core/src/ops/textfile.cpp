/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so a
 * reader finds either the old content or the new. The steps run in the order create, write, chmod,
 * optional fsync, close and rename; the first to fail ends the call with its step and error, and
 * TemporaryFile deletes the unfinished file. A process killed midway skips that clean-up, so
 * remove_leftover_temporaries later finds such files by the same naming pattern.
 */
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

std::string_view step_word(TextfileStep step) {
    switch (step) {
        case TextfileStep::Create: return "create";
        case TextfileStep::Write: return "write";
        case TextfileStep::Chmod: return "chmod";
        case TextfileStep::Sync: return "fsync";
        case TextfileStep::Close: return "close";
        case TextfileStep::Rename: return "rename to";
    }
    return "?";
}

std::unexpected<TextfileError> failed(TextfileStep step, const std::filesystem::path& file,
                                      int error_number) {
    IoError error = IoError::from_errno(error_number);
    error.text = std::string(step_word(step)) + " " + file.string() + ": " + error.text;
    return std::unexpected(TextfileError{step, std::move(error)});
}

// "." + name + "." + six characters: the names mkostemp makes from the pattern below.
std::string temporary_prefix(const std::filesystem::path& path) {
    return "." + path.filename().string() + ".";
}
// mkostemp requires its pattern to end in six X characters; the clean-up matches names by the same
// length.
constexpr std::size_t kTemporarySuffix = 6;

std::expected<void, TextfileError> write_all(int fd, std::string_view content,
                                             const std::filesystem::path& file) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        // Interrupted before anything was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return failed(TextfileStep::Write, file, errno);
        }
        // write may accept fewer bytes than offered: after 4096 of 10000, the next turn offers the
        // remaining 5904.
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    // A copy would unlink the same name a second time.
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

std::expected<void, TextfileError> replace_file_atomically(const std::filesystem::path& path,
                                                           std::string_view content, Durability durability) {
    // The temporary must be in the target's own folder, because rename does not work across file
    // systems. A bare file name means the current folder.
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    std::string pattern =
        (directory / (temporary_prefix(path) + std::string(kTemporarySuffix, 'X'))).string();
    // Overwrites the X characters in place, so from here on pattern holds the real name of the
    // temporary.
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return failed(TextfileStep::Create, pattern, errno);
    }
    TemporaryFile temporary(pattern);
    if (auto written = write_all(fd.get(), content, pattern); !written) {
        return written;
    }
    // mkostemp creates the file readable by its owner only; fchmod opens it to other users'
    // readers regardless of the umask.
    if (::fchmod(fd.get(), 0644) != 0) {
        return failed(TextfileStep::Chmod, pattern, errno);
    }
    // Comes before the rename, so that the target's name is not given to data that has yet to
    // reach the disk.
    if (durability == Durability::Synced && ::fsync(fd.get()) != 0) {
        return failed(TextfileStep::Sync, pattern, errno);
    }
    // close reports late write errors of some file systems (NFS); the descriptor is gone either way.
    if (::close(fd.release()) != 0) {
        return failed(TextfileStep::Close, pattern, errno);
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        return failed(TextfileStep::Rename, path, errno);
    }
    // Only after the rename has succeeded; any earlier and a failed rename would leave the
    // temporary behind.
    temporary.kept();
    return {};
}

std::size_t remove_leftover_temporaries(const std::filesystem::path& path) {
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    const std::string prefix = temporary_prefix(path);
    std::size_t removed = 0;
    std::error_code error;
    // A folder that cannot be opened sets error instead of throwing, so the loop does not run and
    // the result is 0.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Prefix and exact length must both match: for "a.prom", a name of ".a.prom." plus six
        // characters. A temporary still being written for the same path matches too, so call this
        // before the first replacement, as MetricsFile's constructor does.
        if (name.size() == prefix.size() + kTemporarySuffix && name.starts_with(prefix) &&
            it->is_regular_file(error) && ::unlink(it->path().c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace plenko
