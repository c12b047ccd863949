#pragma once

#include <QObject>
#include <QString>
#include <QTextDocument>

#include <functional>
#include <string>
#include <vector>

#include "song/song_fields.h"

// The song fields of the score being edited (title, subtitle, 词, 曲, key, metre, tempo, lyrics),
// kept beside the score text, never in it. The lyrics live in a QTextDocument of their own, which
// the lyrics field shows (so it brings Qt's undo); every other field is set through edit().
//
// Whether the fields differ from what was opened or last saved is a comparison with that
// snapshot, so that changing a field and changing it back counts as unchanged. Runs on the UI
// thread.
class SongInfo : public QObject {
    Q_OBJECT

public:
    explicit SongInfo(QObject* parent = nullptr);

    QTextDocument* lyricsDocument() const { return lyrics_; }
    // Every field, the lyrics read from their document.
    sonvaro::song::SongFields fields() const;
    bool isModified() const;

    // Changes fields other than the lyrics (which the lyrics field edits).
    void edit(const std::function<void(sonvaro::song::SongFields& fields)>& change);
    // Replaces every field (a file opened, a new score, a recovery copy). `saved`: they are what
    // the file holds; otherwise they count as changed until the next markSaved().
    void load(const sonvaro::song::SongFields& fields, bool saved = true);
    void markSaved();

    // The lyrics field's text for `verses` (a blank line between two), and back: each run of
    // lines without a blank one is a verse, its lines without the blanks around them.
    static QString lyricsText(const std::vector<std::u16string>& verses);
    static std::vector<std::u16string> verses(const QString& lyricsText);

signals:
    // After any field changed (an edit, the lyrics typed, load()).
    void changed();
    // After load(): the panel shows the new values.
    void replaced();
    void modificationChanged(bool modified);

private:
    void fieldsChanged();

    QTextDocument* lyrics_;
    sonvaro::song::SongFields fields_;  // without the lyrics
    sonvaro::song::SongFields saved_;
    bool unsaved_ = false;
    bool wasModified_ = false;
    bool loading_ = false;
};
