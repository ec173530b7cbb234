#pragma once

// Replacing a small file so that a reader sees either the old or the new content, never a
// mix: node_exporter's textfile collector may read the metrics file at any moment.

#include <filesystem>
#include <string_view>

#include "transport/io.hpp"

namespace plenko {

// Writes `content` to a hidden temporary file in the directory of `path` (so that the collector,
// which reads only *.prom, never sees it half-written), flushes it to the device, makes it
// readable by everyone (0644: the collector runs as another user) and renames it over `path`.
// On failure `path` is untouched, the temporary file is removed and the error's text names the
// step and the file.
[[nodiscard]] IoResult<void> replace_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace plenko
