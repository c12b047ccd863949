#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace sonvaro {

// Replaces `target` with `bytes` so that a reader (or a later failure) never sees a partial
// file: the bytes go to a fresh temporary file in the target's folder, which is then renamed
// over the target. On any failure the temporary file is removed, the target keeps its previous
// content, and std::filesystem::filesystem_error names the target.
void writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace sonvaro
