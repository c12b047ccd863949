#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextDocument>

#include <functional>
#include <stdexcept>

#include "song/song_fields.h"
#include "tool/score_file.h"

class SongInfo;

// A score file that could not be opened or saved; what() is the Chinese sentence for the user,
// detail() the system's own words for the console (empty when the sentence says it all).
class ScoreFileError : public std::runtime_error {
public:
    explicit ScoreFileError(const QString& message, const QString& detail = {})
        : std::runtime_error(message.toStdString()), detail_(detail) {}
    QString message() const { return QString::fromStdString(what()); }
    const QString& detail() const { return detail_; }

private:
    QString detail_;
};

// The score file behind the editor's text: its path (none for a new score), the conventions it
// was written with (byte-order mark, CR LF line ends) so that saving gives them back, and whether
// the text differs from what was opened or last saved (the text document's own modified flag,
// so that undoing back to the saved text counts as unchanged).
//
// The text itself lives in the editor field's QTextDocument; this class reads and replaces it.
// A .sonvaro file's song fields (its front matter) go to song(), never into the text; other files
// have none, and saving song fields into one is refused (its readers would take them for notes).
// Every method runs on the UI thread; failures are ScoreFileError and change nothing.
class ScoreDocument : public QObject {
    Q_OBJECT

public:
    // Larger files are refused: the field would take minutes to lay them out, and no melody
    // comes near it.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    // A text from this many characters on is put into the field in slices, with the window
    // answering between them (QTextDocument takes about 0.8 s a megabyte).
    static constexpr qsizetype kSliceChars = 32 * 1024;
    // Told between the slices of a long text: how much is in, of how much. It may handle events.
    using Progress = std::function<void(qsizetype done, qsizetype total)>;
    static QString untitledName();

    // Starts as a new score holding whatever `text` holds, counted as unchanged.
    explicit ScoreDocument(QTextDocument* text, QObject* parent = nullptr);

    QString path() const { return path_; }
    // The file name; for a score that has not been saved yet, the name it was brought in under
    // (an imported song's title), else "未命名".
    QString displayName() const;
    bool isModified() const;
    bool hasByteOrderMark() const { return byteOrderMark_; }
    sonvaro::LineEnding lineEnding() const { return lineEnding_; }
    QTextDocument* textDocument() const { return text_; }
    // The editor's text, kept up to date with every edit (reading it costs nothing, unlike
    // QTextDocument::toPlainText on a big score).
    const QString& text() const { return plain_; }
    bool isLoading() const { return loading_; }
    void setProgress(Progress progress) { progress_ = std::move(progress); }
    SongInfo* song() const { return song_; }

    // An empty, untitled score with LF line ends, counted as unchanged.
    void newScore();
    // Reads `path` and shows it. Returns a note for the user when the field cannot show the file
    // exactly as it is (the score then counts as changed, since saving would change the file),
    // else an empty string.
    QString open(const QString& path);
    // Writes the text to path() atomically (temporary file beside it, then renamed over it).
    void save();
    void saveAs(const QString& path);
    // Text that was not saved, from a recovery copy: shown, and counted as changed.
    void restore(const QString& path, const QString& editorText, bool byteOrderMark,
                 sonvaro::LineEnding ending, const sonvaro::song::SongFields& fields = {});

    // A song brought in from another program's file: a new score that has not been saved, named
    // `name` until it is, holding `editorText` and `fields`, counted as changed.
    void showImported(const QString& name, const QString& editorText,
                      const sonvaro::song::SongFields& fields);

    // The text the converter reads for this score, exactly what `sonvaro-cli convert` reads from
    // the saved file: the file's own line ends, no byte-order mark.
    QString conversionText() const;
    // The bytes that saving writes.
    QByteArray fileBytes() const { return fileBytes(path_); }
    // The bytes of this score saved as `path`: a .sonvaro file with its front matter.
    QByteArray fileBytes(const QString& path) const;

signals:
    void pathChanged(const QString& path);
    void modificationChanged(bool modified);
    // After open() or restore() have replaced the text.
    void replaced();

private:
    void setPath(const QString& path);
    // Shows `text` in the field: at once, or in slices for a long one.
    void show(const QString& text);
    void follow(int position, int removed, int added);
    void write(const QString& path);

    QPointer<QTextDocument> text_;
    SongInfo* song_;
    QString path_;
    QString unsavedName_;  // empty: untitledName()
    bool byteOrderMark_ = false;
    sonvaro::LineEnding lineEnding_ = sonvaro::LineEnding::Lf;
    QString plain_;
    bool loading_ = false;
    Progress progress_;
};
