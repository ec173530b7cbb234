#pragma once

// Replacing a small file so that a reader sees either the old or the new content, never a
// mix: node_exporter's textfile collector may read the metrics file at any moment.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "plenko-core/src/transport/io.hpp"

namespace plenko {

enum class Durability : std::uint8_t {
    // The content reaches the device before the rename, so that after a power loss the file
    // holds the old or the new content, never nothing. Costs a device flush per call (about
    // 8 ms on a disk; on an SD card also wear).
    Synced,
    // Readers still never see a partial file, but a power loss may leave it empty: enough for
    // figures that are rewritten every few seconds anyway, and free on tmpfs either way.
    Unsynced,
};

// The step of a replacement that failed: with the error's number it names the cause, while
// the error's text also names the temporary file, which differs on every attempt.
enum class TextfileStep : std::uint8_t { Create, Write, Chmod, Sync, Close, Rename };

struct TextfileError {
    TextfileStep step = TextfileStep::Create;
    IoError error;  // its text names the step and the file
};

// Writes `content` to a hidden temporary file in the directory of `path` (so that the collector,
// which reads only *.prom, never sees it half-written), makes it readable by everyone (0644: the
// collector runs as another user), flushes it to the device if asked, and renames it over
// `path`. On failure `path` is untouched, the temporary file is removed and the error's text
// names the step and the file.
[[nodiscard]] std::expected<void, TextfileError> replace_file_atomically(
    const std::filesystem::path& path, std::string_view content, Durability durability = Durability::Synced);

// Removes the hidden temporary files that replacements of `path` left behind when their writer
// died between creating and renaming them; nothing else in the folder is touched. Returns how
// many went. Only for the single writer of `path`, at its start.
std::size_t remove_leftover_temporaries(const std::filesystem::path& path);

}  // namespace plenko
