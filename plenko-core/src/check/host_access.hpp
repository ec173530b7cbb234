#pragma once

// What this host lets the program reach, found out without opening anything: whether a serial
// device exists and may be opened read-write by this process, and where a program to start
// would be found. Opening a serial line to find out could reset the device behind it (many
// USB adapters raise DTR on open), so the checks only look at the file system.

#include <optional>
#include <string>
#include <string_view>

namespace plenko {

// Why `path` cannot serve as a serial line for this process (missing, not a character device,
// no read-write access for this user, with the device's group and mode), or nothing.
[[nodiscard]] std::optional<std::string> serial_device_problem(const std::string& path);

// Why this process could not create, replace and remove files in `folder` (missing, not a
// folder, no write and search access for this user, with the folder's owner and mode), or
// nothing. A file written beside and renamed into place needs no more than that.
[[nodiscard]] std::optional<std::string> writable_folder_problem(const std::string& folder);

// The same for the folder that holds the file at `path` (the working directory for a bare name).
[[nodiscard]] std::optional<std::string> folder_of_file_problem(const std::string& path);

// Why this process could not read and write the existing file at `path`, or nothing; a file
// that does not exist yet is no problem here.
[[nodiscard]] std::optional<std::string> writable_file_problem(const std::string& path);

// Where starting `program` would find it, as the C library's posix_spawnp searches: a name
// with a slash as it is, otherwise each directory of `search_path` in turn (`search_path`
// being $PATH, or nothing when it is unset: then the C library's default). Only regular files
// that this process may execute count.
[[nodiscard]] std::optional<std::string> find_program(std::string_view program,
                                                      std::optional<std::string_view> search_path);

// The directories find_program searches when PATH is unset.
[[nodiscard]] std::string default_search_path();

}  // namespace plenko
