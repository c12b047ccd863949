#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "song/song_fields.h"

namespace sonvaro::import {

struct ImportOptions {
    std::optional<int> part;   // MusicXML: the part, 1-based
    std::optional<int> track;  // MIDI: the track, 1-based
};

// A song brought in: its fields and score text in the songbook notation (for a new song file),
// what was not carried, and what was done that the user should know.
struct ImportedFile {
    song::SongFields fields;
    std::u16string score;
    std::vector<std::string> notCarried;
    std::vector<std::string> notes;

    // The whole .sonvaro file's text.
    std::u16string songFile() const;
};

// The kinds of file the importer reads, by the name's ending (any case).
enum class SourceKind { MusicXml, CompressedMusicXml, Midi, Unknown };
SourceKind sourceKindOf(const std::filesystem::path& path);

// Reads `bytes` as the kind of file `kind` says. Throws ImportError when they are not that or
// cannot be read as music. The score text is read back by the songbook reader before it is
// handed out, so what comes back always converts.
ImportedFile importBytes(const std::vector<unsigned char>& bytes, SourceKind kind,
                         const ImportOptions& options = {});

// The file at `path`, by its name's ending. Throws ImportError (as above, and for a file that
// cannot be opened or an ending it does not know).
ImportedFile importFile(const std::filesystem::path& path, const ImportOptions& options = {});

// "not carried: A; B; C" on one line (empty when nothing was left out).
std::string notCarriedLine(const ImportedFile& file);

}  // namespace sonvaro::import
