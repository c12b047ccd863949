/*
 * Turns the bytes of a MusicXML, compressed MusicXML or MIDI file into song fields and songbook
 * score text. The name's ending picks the kind, the bytes are read under a size limit, and
 * importBytes parses them into an ImportedSong that writeSongbook turns into text. That text is
 * read back before it is returned. An ImportError speaks of the input, while a plain runtime_error
 * from the read-back speaks of the writer.
 */
#include "import/import_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "import/import_error.h"
#include "import/musicxml_import.h"
#include "import/midi_import.h"
#include "import/mxl_archive.h"
#include "import/songbook_writer.h"
#include "score/songbook_reader.h"
#include "song/front_matter.h"
#include "tool/score_error.h"

namespace sonvaro::import {

namespace {

// The largest file read: far above any song.
constexpr std::uintmax_t kMaxBytes = 64u << 20;

// Shared by plain and unpacked MusicXML. `note` is the archive reader's remark, empty for a plain
// file, and goes ahead of the importer's own notes.
ImportedFile fromMusicXml(std::string_view xml, const ImportOptions& options, std::string note) {
    ImportedSong song = importMusicXml(xml, MusicXmlOptions{options.part});
    WrittenSong written = writeSongbook(song);
    ImportedFile file;
    file.fields = written.fields;
    file.score = std::move(written.score);
    file.notCarried = song.notCarried;
    file.notCarried.insert(file.notCarried.end(), written.notCarried.begin(), written.notCarried.end());
    if (!note.empty()) file.notes.push_back(std::move(note));
    file.notes.insert(file.notes.end(), song.notes.begin(), song.notes.end());
    return file;
}

}  // namespace

std::u16string ImportedFile::songFile() const { return song::writeSongFile(fields, score); }

SourceKind sourceKindOf(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    // "Song.MID" gives ".mid"; a name without an ending gives an empty string and so Unknown.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".mxl") return SourceKind::CompressedMusicXml;
    if (ext == ".musicxml" || ext == ".xml") return SourceKind::MusicXml;
    if (ext == ".mid" || ext == ".midi") return SourceKind::Midi;
    return SourceKind::Unknown;
}

ImportedFile importBytes(const std::vector<unsigned char>& bytes, SourceKind kind,
                         const ImportOptions& options) {
    ImportedFile file;
    switch (kind) {
    case SourceKind::CompressedMusicXml: {
        const MxlScore archive = readMxl(bytes);
        file = fromMusicXml(archive.xml, options, archive.note);
        break;
    }
    case SourceKind::MusicXml:
        file = fromMusicXml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                            options, {});
        break;
    case SourceKind::Midi: {
        ImportedSong song = importMidi(bytes, MidiImportOptions{options.track});
        WrittenSong written = writeSongbook(song);
        file.fields = written.fields;
        file.score = std::move(written.score);
        file.notCarried = song.notCarried;
        file.notes = song.notes;
        break;
    }
    case SourceKind::Unknown:
        throw ImportError("not a file the importer reads (.mxl, .musicxml, .xml, .mid, .midi)");
    }
    // What is handed out converts: a fault here is the writer's, told as such.
    try {
        // The result is dropped: only whether the reader throws matters here.
        score::readSongbook(file.score, file.fields);
    } catch (const ScoreError& e) {
        // ImportError derives from runtime_error, so a caller that tells the two apart must catch
        // ImportError first.
        throw std::runtime_error(std::string("the written song does not read back (an importer fault): ") +
                                 e.what());
    }
    return file;
}

ImportedFile importFile(const std::filesystem::path& path, const ImportOptions& options) {
    const SourceKind kind = sourceKindOf(path);
    // Checked before opening, so an unknown ending gets this message even when the file does not
    // exist.
    if (kind == SourceKind::Unknown)
        throw ImportError("not a file the importer reads (.mxl, .musicxml, .xml, .mid, .midi)");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImportError("cannot open the file");
    std::vector<unsigned char> bytes;
    char buffer[65536];
    // The last, short read fails but still has bytes to take, hence gcount: 70000 bytes come as
    // 65536 and then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        // Checked block by block, so reading stops at most one buffer past the limit.
        if (bytes.size() > kMaxBytes) throw ImportError("larger than 64 MB: no song file");
    }
    // Tests bad() and not fail(), because reaching the end of the file also sets the fail bit.
    if (in.bad()) throw ImportError("cannot read the file");
    return importBytes(bytes, kind, options);
}

std::string notCarriedLine(const ImportedFile& file) {
    if (file.notCarried.empty()) return {};
    std::string line = "not carried: ";
    for (std::size_t i = 0; i < file.notCarried.size(); ++i) line += (i ? "; " : "") + file.notCarried[i];
    return line;
}

}  // namespace sonvaro::import
