/*
 * Works out what the current process may do with devices, folders, files and programs from file
 * status and permissions alone. The problem checks share one shape: stat the path, check its kind,
 * then ask about access, and return a sentence for the first failure or nullopt. The program
 * search puts the same status and access questions to one candidate path after another. No state
 * is kept between calls, so an answer holds only for the moment it was asked.
 */
#include "plenko-core/src/check/host_access.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace plenko {

namespace {

// getpwuid_r and getgrgid_r want a buffer that holds the whole entry.
constexpr std::size_t kEntryBuffer = 16384;

// A failed lookup and an id without an entry both fall back to the number, as in "uid 1000", so a
// message can always be built. The name points into the local buffer and must be copied into the
// returned string before the buffer goes away.
std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(kEntryBuffer);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

std::string group_name(gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(kEntryBuffer);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->gr_name;
    }
    return "gid " + std::to_string(gid);
}

std::string octal_mode(mode_t mode) {
    std::array<char, 8> text{};
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits: a device
    // with st_mode 020660 gives "0660". Four digits and the terminator fit the array.
    std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
    return text.data();
}

// Asks with the effective ids, which are the ones an open() is judged by.
bool may_access(const std::string& path, int mode) {
    // AT_FDCWD makes a relative path start at the working directory, as it does for the stat calls
    // here.
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// "<path> cannot be <what> by user <name> (owner …, group …, mode …)".
std::string access_refused(const std::string& path, std::string_view what, const struct stat& status) {
    return path + " cannot be " + std::string(what) + " by user " + user_name(::geteuid()) + " (owner " +
           user_name(status.st_uid) + ", group " + group_name(status.st_gid) + ", mode " +
           octal_mode(status.st_mode) + ")";
}

// The regular file test matters because folders usually carry execute bits too, where they mean
// search permission.
bool is_executable_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && may_access(path, X_OK);
}

}  // namespace

std::optional<std::string> serial_device_problem(const std::string& path) {
    if (path.empty()) {
        return "the path is empty";
    }
    struct stat status {};
    // stat follows symbolic links, so a link to a device is judged by the device it leads to.
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return path + " does not exist";
        }
        return path + ": " + std::strerror(errno);
    }
    if (!S_ISCHR(status.st_mode)) {
        return path + " is not a character device";
    }
    if (!may_access(path, R_OK | W_OK)) {
        return access_refused(path, "opened read-write", status);
    }
    return std::nullopt;
}

std::optional<std::string> writable_folder_problem(const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return "the folder " + folder + " does not exist";
        }
        return folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return folder + " is not a folder";
    }
    // Adding or removing a directory entry takes write and search permission together; write
    // permission alone is not enough.
    if (!may_access(folder, W_OK | X_OK)) {
        return access_refused("the folder " + folder, "written in", status);
    }
    return std::nullopt;
}

std::optional<std::string> folder_of_file_problem(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare name such as "out.txt" has an empty parent path, and stat fails on an empty string,
    // so "." takes its place.
    return writable_folder_problem(folder.empty() ? "." : folder.string());
}

std::optional<std::string> writable_file_problem(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // ENOENT also covers a missing parent folder, so this check alone does not show that the
        // file could be created; folder_of_file_problem answers that.
        return errno == ENOENT ? std::nullopt
                               : std::optional<std::string>(path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return path + " is not a regular file";
    }
    if (!may_access(path, R_OK | W_OK)) {
        return access_refused(path, "read and written", status);
    }
    return std::nullopt;
}

std::string default_search_path() {
    // With no buffer, confstr only reports the size it needs, counting the terminating null; 0
    // means there is no value to fetch.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) {
        return "/bin:/usr/bin";
    }
    std::string text(size, '\0');
    ::confstr(_CS_PATH, text.data(), text.size());
    // Drops the terminating null that confstr wrote, which would otherwise become part of the last
    // directory's name.
    text.resize(size - 1);
    return text;
}

std::optional<std::string> find_program(std::string_view program,
                                        std::optional<std::string_view> search_path) {
    if (program.empty()) {
        return std::nullopt;
    }
    if (program.find('/') != std::string_view::npos) {
        std::string path(program);
        return is_executable_file(path) ? std::optional(path) : std::nullopt;
    }
    const std::string directories = search_path ? std::string(*search_path) : default_search_path();
    std::size_t start = 0;
    // The comparison includes the size itself so that a trailing colon still yields its empty last
    // entry: "/bin:" is tried as "/bin" and then ".". An empty search path likewise gives one
    // entry, the working directory.
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) {
            end = directories.size();
        }
        // An empty entry stands for the working directory, as the shell has it.
        std::string directory = directories.substr(start, end - start);
        std::string candidate =
            (directory.empty() ? std::string(".") : directory) + "/" + std::string(program);
        // A candidate that exists but is not an executable regular file does not end the search;
        // the next directory is tried.
        if (is_executable_file(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace plenko
