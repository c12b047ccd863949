/*
 * Holds a score's fields in two places: the lyrics in a text document, the rest in fields_, whose
 * lyrics stay empty. fields() joins the two, and that joined value is what gets compared with the
 * saved_ snapshot. Edits, typed lyrics, loading and saving all end in fieldsChanged(), which sends
 * the signals.
 */
#include "song_sheet/song_info.h"

#include <QPlainTextDocumentLayout>
#include <QStringList>

namespace {
// Blanks and tabs only, as the file's lyrics lines are read: a full-width space is part of a verse.
QString blanksTrimmed(const QString& line) {
    // [begin, end) is the part kept: for " la  " it shrinks from 0..5 to 1..3. A line of blanks
    // ends with begin == end and gives an empty string.
    qsizetype begin = 0, end = line.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(line[begin])) ++begin;
    while (end > begin && blank(line[end - 1])) --end;
    return line.mid(begin, end - begin);
}
}  // namespace

SongInfo::SongInfo(QObject* parent) : QObject(parent), lyrics_(new QTextDocument(this)) {
    lyrics_->setDocumentLayout(new QPlainTextDocumentLayout(lyrics_));  // shown by a QPlainTextEdit
    connect(lyrics_, &QTextDocument::contentsChanged, this, [this] {
        if (!loading_) fieldsChanged();
    });
}

sonvaro::song::SongFields SongInfo::fields() const {
    sonvaro::song::SongFields fields = fields_;
    fields.lyrics = verses(lyrics_->toPlainText());
    return fields;
}

bool SongInfo::isModified() const { return unsaved_ || fields() != saved_; }

void SongInfo::edit(const std::function<void(sonvaro::song::SongFields& fields)>& change) {
    change(fields_);
    // Lyrics written by the callback are dropped, since the document holds the valid ones.
    fields_.lyrics.clear();
    fieldsChanged();
}

void SongInfo::load(const sonvaro::song::SongFields& fields, bool saved) {
    fields_ = fields;
    fields_.lyrics.clear();
    // setPlainText() emits contentsChanged; without the flag, listeners would be told of a change
    // while saved_ still describes the previous score.
    loading_ = true;
    lyrics_->setPlainText(lyricsText(fields.lyrics));  // also forgets the undo steps of the last score
    loading_ = false;
    // Read back through the document rather than copied from the argument: a verse loaded as " la
    // " comes back as "la", and comparing with the raw value would show a change nobody made.
    saved_ = this->fields();
    unsaved_ = !saved;
    emit replaced();
    fieldsChanged();
}

void SongInfo::markSaved() {
    saved_ = fields();
    unsaved_ = false;
    fieldsChanged();
}

void SongInfo::fieldsChanged() {
    emit changed();
    const bool modified = isModified();
    // `changed` goes out each time, modificationChanged only when the state flips from the one
    // last announced.
    if (modified == wasModified_) return;
    wasModified_ = modified;
    emit modificationChanged(modified);
}

QString SongInfo::lyricsText(const std::vector<std::u16string>& verses) {
    QStringList texts;
    for (const std::u16string& verse : verses) texts << QString::fromStdU16String(verse);
    return texts.join(QStringLiteral("\n\n"));
}

std::vector<std::u16string> SongInfo::verses(const QString& lyricsText) {
    std::vector<std::u16string> verses;
    // True while the last verse can take more lines. "a\n b \n\n\nc" gives "a\nb" and "c";
    // repeated blank lines add no empty verse, and empty text gives no verses.
    bool open = false;
    for (const QString& line : lyricsText.split(QLatin1Char('\n'))) {
        const QString content = blanksTrimmed(line);
        if (content.isEmpty()) {
            open = false;
            continue;
        }
        if (open) {
            verses.back() += u'\n';
        } else {
            verses.emplace_back();
            open = true;
        }
        verses.back() += content.toStdU16String();
    }
    return verses;
}
