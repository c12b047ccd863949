// Converts song files for the Python checks: for each triple IN OUT.mid OUT.musicxml, the MIDI
// file and the MusicXML export of IN (its front matter read when it is a .sonvaro file). One
// process for a whole corpus. Exit status 2 and "IN:LINE:COLUMN: error: MESSAGE" on standard
// error at the first file that does not convert.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "musicxml/musicxml_writer.h"
#include "song/front_matter.h"
#include "song/song_midi.h"
#include "tool/score_file.h"

int main(int argc, char** argv) {
    using namespace sonvaro;
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::cerr << "usage: song_tool IN OUT.mid OUT.musicxml [IN OUT.mid OUT.musicxml ...]\n";
        return 1;
    }
    for (int i = 1; i + 2 < argc; i += 3) {
        const std::string in = argv[i];
        std::ifstream file(in, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        if (!file) {
            std::cerr << "cannot read " << in << '\n';
            return 1;
        }
        const std::u16string text = decodeScoreFile(bytes.str()).score;
        const bool songFile = song::isSongFilePath(in);
        try {
            std::ostream silent(nullptr);
            const MidiBytes midi = song::convertSongText(text, songFile, silent);
            std::ofstream(argv[i + 1], std::ios::binary)
                .write(reinterpret_cast<const char*>(midi.bytes.data()),
                       static_cast<std::streamsize>(midi.bytes.size()));
            std::ofstream(argv[i + 2], std::ios::binary) << musicxml::exportSongText(text, songFile);
        } catch (const ScoreError& e) {
            std::cerr << in << ':' << e.line() << ':' << e.column() << ": error: " << e.message() << '\n';
            return 2;
        } catch (const song::FrontMatterError& e) {
            std::cerr << in << ':' << e.line() << ':' << e.column() << ": error: " << e.message() << '\n';
            return 2;
        }
    }
    return 0;
}
