#include "typeset/song_page.h"

#include <algorithm>

namespace sonvaro::typeset {

void applySong(const song::SongFields& fields, Options& options) {
    options.song.title = fields.title;
    options.song.subtitle = fields.subtitle;
    options.song.lyricist = fields.lyricist;
    options.song.composer = fields.composer;
    options.song.verses = fields.lyrics;
    options.song.key.clear();
    if (fields.key) {
        // The octave shift changes what sounds, not how the song is written.
        options.song.key = fields.key->text();
        options.song.key.erase(std::min(options.song.key.find(','), options.song.key.size()));
    }
    if (fields.meter) options.metre = Metre{fields.meter->beats, fields.meter->beatType};
    if (fields.tempo) options.microsecondsPerBeat = song::microsecondsPerBeat(fields);
    options.songbook.reset();
    if (fields.notation == song::Notation::Songbook) {
        options.songbook = fields;
        // The songbook notation's own defaults head its page: 1=C and a quarter note at 120.
        if (!fields.key) options.song.key = song::SongKey{}.text();
        if (!fields.tempo) options.microsecondsPerBeat = 500000;
    }
}

}  // namespace sonvaro::typeset
