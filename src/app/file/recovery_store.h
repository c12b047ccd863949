#pragma once

#include <QDateTime>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

#include "song/song_fields.h"
#include "tool/score_file.h"

class ScoreDocument;

// Keeps a copy of unsaved typing so that a crash or a kill loses at most a few seconds of it.
//
// A moment after typing stops (kDelayMs) the changed text is written, atomically, to
// "<folder>/<session>.json" with the score's path and file conventions; saving (or undoing back
// to the saved text) and an orderly end remove it. Each running window holds "<session>.lock"
// (QLockFile: the owner's process id, stale once that process is gone), so a copy without a live
// lock is one that a crashed or killed session left behind: orphans() lists those for the next
// start to offer. The folder is private to the user (0700).
//
// The copy is encoded and written on a thread of its own, writes and removals in the order they
// were asked for, so that the copy of a big score (and the flush to the disk it ends with) never
// holds up the window; flush() and the end wait for them.
class RecoveryStore : public QObject {
    Q_OBJECT

public:
    static constexpr int kDelayMs = 1500;

    struct Copy {
        QString file;  // the copy on disk
        QString path;  // the score's own file, empty for a new score
        QString text;  // the editor's text
        bool byteOrderMark = false;
        sonvaro::LineEnding lineEnding = sonvaro::LineEnding::Lf;
        QDateTime written;
        sonvaro::song::SongFields fields{};  // the song fields (written as the file's front matter)
    };

    // The per-user data folder's "recovery" folder (QStandardPaths::AppDataLocation: on Linux
    // ~/.local/share/Sonvaro/recovery, on Windows %APPDATA%\Sonvaro\recovery), or the folder
    // set with setDefaultFolder (tests: a temporary folder).
    static QString defaultFolder();
    static void setDefaultFolder(const QString& folder);
    static QByteArray encode(const Copy& copy);
    // nullopt for bytes that are not a copy of ours.
    static std::optional<Copy> decode(const QByteArray& bytes);

    // An empty `folder` (or one that cannot be made) keeps no copies and says so once.
    RecoveryStore(ScoreDocument* document, const QString& folder, QObject* parent = nullptr);
    // An orderly end: the copy is removed (the user has saved or chosen not to).
    ~RecoveryStore() override;

    QString folder() const { return folder_; }
    QString copyPath() const;  // empty when no copies are kept
    // Copies left by sessions that are no longer running, newest first. Unreadable ones are
    // left alone (and said on the console).
    std::vector<Copy> orphans() const;
    void remove(const Copy& copy);
    // Writes (or removes) the copy now instead of after the delay, and waits until it is done.
    void flush();
    // The process is being ended from outside (SIGTERM): the copy is written now and kept for
    // the next start, and the lock is released on the way out.
    void keepForNextStart();

signals:
    // A copy could not be written; `reason` is for the user.
    void writeFailed(const QString& reason);

private:
    // Asks the writer for the copy (or its removal); `wait`: until it is done.
    void save(bool wait);
    void removeOwn();
    void written(const QString& failure);

    ScoreDocument* document_;
    QString folder_;
    QString session_;
    std::unique_ptr<QLockFile> lock_;
    QTimer timer_;
    bool lastWriteFailed_ = false;
    bool keep_ = false;
    std::unique_ptr<QThreadPool> writer_;  // one thread
};
