/*
 * Saves the edited text with its file properties and song fields as a JSON copy, named by this
 * session's random id. Edits restart a timer, save hands a snapshot to one worker thread, and the
 * outcome comes back to written through a queued call. A lock file beside the copy shows whether
 * its session still lives: orphans treats a copy as left behind when it can take that lock. The
 * session's own copy goes once the document is unmodified, and on destruction unless
 * keepForNextStart was called.
 */
#include "file/recovery_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUuid>
#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <span>

#include "file/score_document.h"
#include "io/output_file.h"
#include "song/front_matter.h"
#include "song_sheet/song_info.h"
#include "util/console.h"
#include "util/file_system_path.h"

namespace {
constexpr int kFormat = 1;
const QString kSuffix = QStringLiteral(".json");
}  // namespace

namespace {
// A local static is built at first use, so the override does not depend on the order in which
// globals are initialised.
QString& folderOverride() {
    static QString folder;
    return folder;
}
}  // namespace

void RecoveryStore::setDefaultFolder(const QString& folder) { folderOverride() = folder; }

// An empty result, passed to the constructor as the folder, turns recovery copies off.
QString RecoveryStore::defaultFolder() {
    if (!folderOverride().isEmpty()) return folderOverride();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("recovery"));
}

// Runs on the worker thread, so it may read nothing but `copy`. Its keys and values must match
// what decode looks for.
QByteArray RecoveryStore::encode(const Copy& copy) {
    QJsonObject object;
    object.insert(QStringLiteral("format"), kFormat);
    object.insert(QStringLiteral("path"), copy.path);
    object.insert(QStringLiteral("text"), copy.text);
    object.insert(QStringLiteral("byteOrderMark"), copy.byteOrderMark);
    object.insert(QStringLiteral("lineEnding"), copy.lineEnding == sonvaro::LineEnding::CrLf
                                                    ? QStringLiteral("crlf")
                                                    : QStringLiteral("lf"));
    object.insert(QStringLiteral("written"), copy.written.toUTC().toString(Qt::ISODateWithMs));
    // The fields as a .sonvaro file's block: one reader for both (copies without it have none).
    if (!copy.fields.empty()) {
        object.insert(QStringLiteral("songFields"),
                      QString::fromStdU16String(sonvaro::song::writeFrontMatter(copy.fields)));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Only the format and the text are required; a missing format reads as 0 and is refused. Without
// the other keys the copy has an empty path, no byte order mark, LF line endings and an invalid
// time.
std::optional<RecoveryStore::Copy> RecoveryStore::decode(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) return std::nullopt;
    const QJsonObject object = json.object();
    if (object.value(QStringLiteral("format")).toInt() != kFormat ||
        !object.value(QStringLiteral("text")).isString()) {
        return std::nullopt;
    }
    Copy copy;
    copy.path = object.value(QStringLiteral("path")).toString();
    copy.text = object.value(QStringLiteral("text")).toString();
    copy.byteOrderMark = object.value(QStringLiteral("byteOrderMark")).toBool();
    copy.lineEnding = object.value(QStringLiteral("lineEnding")).toString() == QLatin1String("crlf")
                          ? sonvaro::LineEnding::CrLf
                          : sonvaro::LineEnding::Lf;
    copy.written =
        QDateTime::fromString(object.value(QStringLiteral("written")).toString(), Qt::ISODateWithMs);
    try {
        const sonvaro::song::SongSource song = sonvaro::song::readSongSource(
            object.value(QStringLiteral("songFields")).toString().toStdU16String());
        copy.fields = song.fields;
    } catch (const sonvaro::song::FrontMatterError&) {
        return std::nullopt;  // not written by us
    }
    return copy;
}

RecoveryStore::RecoveryStore(ScoreDocument* document, const QString& folder, QObject* parent)
    : QObject(parent), document_(document), folder_(folder),
      session_(QUuid::createUuid().toString(QUuid::WithoutBraces)), writer_(std::make_unique<QThreadPool>()) {
    // One thread runs the writes in the order they were queued, so the newest snapshot is the one
    // that stays on disk.
    writer_->setMaxThreadCount(1);
    if (!folder_.isEmpty() && QDir().mkpath(folder_)) {
        QFile::setPermissions(folder_,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(session_ + QStringLiteral(".lock")));
        lock_->setStaleLockTime(0);  // only a dead owner makes it stale, never its age
        // A zero timeout makes this one attempt without waiting. The lock is then held for as long
        // as this object lives.
        if (!lock_->tryLock(0)) lock_.reset();
    }
    if (!lock_) {
        // Typing goes on; only the safety net is missing, and the user is told once.
        Console::line(QStringLiteral("恢复副本目录不可用 ") + folder_);
        // Sent from the event loop, because nobody can have connected to the signal while the
        // constructor still runs.
        QTimer::singleShot(0, this,
                           [this] { emit writeFailed(QStringLiteral("无法保存恢复副本，请及时保存")); });
        // An empty folder is the off switch: save, removeOwn, orphans and copyPath all test for
        // it.
        folder_.clear();
    }

    // Each start begins the delay anew, so a run of quick edits leads to one save after the last
    // of them.
    timer_.setSingleShot(true);
    timer_.setInterval(kDelayMs);
    connect(&timer_, &QTimer::timeout, this, [this] { save(false); });
    connect(document_->textDocument(), &QTextDocument::contentsChanged, &timer_, qOverload<>(&QTimer::start));
    connect(document_->song(), &SongInfo::changed, &timer_, qOverload<>(&QTimer::start));
    connect(document_, &ScoreDocument::modificationChanged, this, [this](bool modified) {
        if (!modified) {
            timer_.stop();
            removeOwn();
        }
    });
    connect(document_, &ScoreDocument::replaced, this, [this] { timer_.start(); });
}

// The writer is drained before the lock is given up. Otherwise another window could take this
// session for a dead one while its copy is still being written.
RecoveryStore::~RecoveryStore() {
    if (!keep_) removeOwn();
    writer_->waitForDone();
    lock_.reset();  // unlocks and removes the lock file
}

// flush waits for the write, so the copy is on disk before `keep_` stops the destructor from
// deleting it. For an unmodified document flush removes the copy, and nothing is kept.
void RecoveryStore::keepForNextStart() {
    flush();
    keep_ = true;
    timer_.stop();
}

QString RecoveryStore::copyPath() const {
    return folder_.isEmpty() ? QString() : QDir(folder_).filePath(session_ + kSuffix);
}

void RecoveryStore::flush() { save(true); }

void RecoveryStore::save(bool wait) {
    timer_.stop();
    if (folder_.isEmpty()) return;
    if (document_->isLoading()) {  // a half-read score is no copy: try again when it is in
        timer_.start();
        return;
    }
    if (!document_->isModified()) {
        removeOwn();
    } else {
        Copy copy;
        copy.path = document_->path();
        copy.text = document_->text();  // shared, not copied: the writer reads it as it is now
        copy.byteOrderMark = document_->hasByteOrderMark();
        copy.lineEnding = document_->lineEnding();
        copy.written = QDateTime::currentDateTimeUtc();
        copy.fields = document_->song()->fields();
        // The worker only carries this pointer along; it is tested back on the UI thread, where it
        // cannot change between the test and the call.
        QPointer<RecoveryStore> self(this);
        writer_->start([self, copy = std::move(copy), path = copyPath()] {
            QString failure;
            try {
                const QByteArray bytes = encode(copy);
                const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.constData());
                sonvaro::writeFileAtomically(
                    toFileSystemPath(path),
                    std::span<const std::uint8_t>(first, static_cast<std::size_t>(bytes.size())));
            } catch (const std::exception& error) {
                // Caught here because an exception that left the pool's thread would end the
                // program.
                failure = QString::fromLocal8Bit(error.what());
            }
            // The call is addressed to the application and not to this object, which may be gone
            // by the time the write ends.
            QMetaObject::invokeMethod(
                qApp,
                [self, failure] {
                    if (self) self->written(failure);
                },
                Qt::QueuedConnection);
        });
    }
    if (wait) {
        // This blocks the UI thread, so the outcome of the write is still queued when it returns.
        writer_->waitForDone();
        QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);  // its outcome, told now
    }
}

// A success ends the run of failures: fail, fail, success, fail tells the user twice, at the first
// and the last. Each failure still gets its console line.
void RecoveryStore::written(const QString& failure) {
    if (failure.isEmpty()) {
        lastWriteFailed_ = false;
        return;
    }
    Console::line(QStringLiteral("恢复副本写入失败 ") + failure);
    // Told once per run of failures, not after every pause in typing.
    if (!lastWriteFailed_) emit writeFailed(QStringLiteral("无法写入恢复副本，请及时保存"));
    lastWriteFailed_ = true;
}

// A write that finished after the deletion would bring the copy back, hence the wait.
void RecoveryStore::removeOwn() {
    if (folder_.isEmpty()) return;
    writer_->waitForDone();  // after any write still under way, never before it
    QFile::remove(copyPath());
}

// Only gathers copies: nothing is deleted here, and one that cannot be read is logged and left in
// the folder.
std::vector<RecoveryStore::Copy> RecoveryStore::orphans() const {
    std::vector<Copy> found;
    if (folder_.isEmpty()) return found;
    const QDir dir(folder_);
    const QStringList names = dir.entryList({QStringLiteral("*") + kSuffix}, QDir::Files);
    for (const QString& name : names) {
        const QString session = name.chopped(kSuffix.size());
        if (session == session_) continue;
        // The lock shares the copy's base name: abc.json belongs to abc.lock. Taking it is only a
        // probe, so it is released again at once.
        QLockFile lock(dir.filePath(session + QStringLiteral(".lock")));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0)) continue;  // its window is still open
        lock.unlock();
        QFile file(dir.filePath(name));
        std::optional<Copy> copy;
        if (file.open(QIODevice::ReadOnly)) copy = decode(file.readAll());
        if (!copy) {
            Console::line(QStringLiteral("无法读取恢复副本 ") + file.fileName());
            continue;
        }
        // The JSON does not hold its own location; remove needs it to delete the right file.
        copy->file = file.fileName();
        found.push_back(std::move(*copy));
    }
    std::sort(found.begin(), found.end(), [](const Copy& a, const Copy& b) { return a.written > b.written; });
    return found;
}

void RecoveryStore::remove(const Copy& copy) { QFile::remove(copy.file); }
