/*
 * Runs one import at a time on a worker thread and brings its result back to the thread this
 * object lives in. start() shares an Outcome with the worker, remembers the score as it stands and
 * puts up a modal progress dialog. The thread's finished signal leads to finish(), which deals
 * with a cancel or a failure first, asks again if the score has changed, and only then replaces
 * it. thread_ doubles as the running flag: set in start(), cleared in finish().
 */
#include "file/score_import.h"

#include <QFileInfo>
#include <QMenu>
#include <QProgressDialog>
#include <QThread>

#include <exception>
#include <optional>
#include <string>

#include "file/score_document.h"
#include "file/score_file_actions.h"
#include "import/import_error.h"
#include "import/import_file.h"
#include "messages/import_messages.h"
#include "song_sheet/song_info.h"
#include "util/console.h"
#include "util/file_system_path.h"

// Written by the worker and read in finish() after the thread has ended, so it needs no lock.
struct ScoreImport::Outcome {
    std::optional<sonvaro::import::ImportedFile> song;
    std::string reason;     // why there is none, in the importer's words
    bool readable = false;  // the file was read but is no music the importer takes (ImportError)
};

namespace {

// The song's title as a file name for 另存为: without the characters file systems refuse.
QString nameFromTitle(const std::string& title, const QString& path) {
    QString name = QString::fromStdString(title).simplified();
    for (QChar& c : name) {
        // Each refused character becomes a space and the second simplified() closes the gaps:
        // "Rise: A/B" turns into "Rise  A B", then "Rise A B".
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20) c = QLatin1Char(' ');
    }
    name = name.simplified();
    return name.isEmpty() ? QFileInfo(path).completeBaseName() : name;
}

}  // namespace

QString ScoreImport::importFilter() {
    return QStringLiteral(
        "乐谱文件 (*.mxl *.musicxml *.xml *.mid *.midi);;MusicXML (*.mxl *.musicxml *.xml);;MIDI (*.mid "
        "*.midi);;所有文件 (*)");
}

ScoreImport::ScoreImport(ScoreFileActions& files, Toast toast, QObject* parent)
    : QObject(parent), files_(files), toast_(std::move(toast)) {}

ScoreImport::~ScoreImport() {
    // The wait lasts until the importer returns, since nothing interrupts it. finish() can no
    // longer be called for this object afterwards, so the thread is deleted here.
    if (!thread_) return;
    thread_->wait();
    delete thread_;
}

void ScoreImport::addTo(QMenu* menu, QAction* after) {
    auto* action = new QAction(QStringLiteral("导入…"), menu);
    action->setObjectName(QStringLiteral("importAction"));
    action->setToolTip(QStringLiteral("把 MusicXML 或 MIDI 文件导入为新曲谱"));
    connect(action, &QAction::triggered, this, [this] { importFile(); });
    const QList<QAction*> actions = menu->actions();
    // A null position makes insertAction() append, which covers both `after` being last and
    // `after` not being in the menu (indexOf gives -1).
    const qsizetype at = actions.indexOf(after);
    menu->insertAction(at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr, action);
}

bool ScoreImport::importFile() {
    // Checked before the question, so nobody is asked about changes for an import that could not
    // start.
    if (isRunning() || !files_.maybeSave()) return false;
    const QString path = files_.chooseFile(false, QStringLiteral("导入乐谱"), importFilter(), {}, {});
    if (path.isEmpty()) return false;
    return start(path);
}

bool ScoreImport::start(const QString& path) {
    if (isRunning()) return false;
    auto outcome = std::make_shared<Outcome>();
    const std::filesystem::path file = toFileSystemPath(path);
    thread_ = QThread::create([outcome, file] {
        // An exception leaving the thread's function would end the program, so these are kept as
        // data for finish() to tell.
        try {
            outcome->song = sonvaro::import::importFile(file);
        } catch (const sonvaro::import::ImportError& error) {
            outcome->reason = error.what();
            outcome->readable = true;
        } catch (const std::exception& error) {
            outcome->reason = error.what();
        }
    });
    thread_->setObjectName(QStringLiteral("import"));
    textAtStart_ = files_.document()->text();
    fieldsAtStart_ = files_.document()->song()->fields();
    // The editor stays untouchable while the song is read: the dialog is modal to the window, and
    // shows itself only for a file that takes a while.
    waiting_ = new QProgressDialog(QStringLiteral("正在导入「%1」…").arg(QFileInfo(path).fileName()),
                                   QStringLiteral("取消"), 0, 0, files_.dialogParent());
    waiting_->setObjectName(QStringLiteral("importing"));
    waiting_->setWindowTitle(QStringLiteral("Sonvaro"));
    waiting_->setWindowModality(Qt::WindowModal);
    waiting_->setMinimumDuration(300);
    // The range 0 to 0 shows a busy bar, and its value 0 is also its maximum, where auto reset
    // would reset the dialog at once.
    waiting_->setAutoClose(false);
    waiting_->setAutoReset(false);
    waiting_->setValue(0);
    // Connected before the thread starts, or a quick import could end unheard. With `this` as
    // context, finish() runs on this object's thread, where widgets may be touched.
    connect(thread_, &QThread::finished, this, [this, path, outcome] { finish(path, outcome); });
    Console::line(QStringLiteral("导入 ") + path);
    thread_->start();
    return true;
}

void ScoreImport::finish(const QString& path, const std::shared_ptr<Outcome>& outcome) {
    // Cleared before any return, so isRunning() is already false for whoever hears finished().
    thread_->deleteLater();
    thread_ = nullptr;
    // Cancelling does not stop the importer; it is noticed here, once the thread has ended, and
    // the result is dropped.
    const bool cancelled = waiting_ && waiting_->wasCanceled();
    if (waiting_) waiting_->deleteLater();
    const QString name = QStringLiteral("「%1」").arg(QFileInfo(path).fileName());
    if (cancelled) {
        Console::line(QStringLiteral("导入已取消 ") + path);
        emit finished(false);
        return;
    }
    if (!outcome->song) {
        const QString detail = QString::fromStdString(outcome->reason);
        const QString told = outcome->readable ? ImportMessages::failure(outcome->reason)
                                               : QStringLiteral("导入程序出错（详情见控制台）");
        Console::line(QStringLiteral("导入失败 ") + path + QStringLiteral(": ") + detail);
        if (toast_) toast_(QStringLiteral("无法导入%1：%2").arg(name, told));
        emit finished(false);
        return;
    }
    // Typed into before the dialog showed (it waits 300 ms): that is not what was asked about.
    ScoreDocument* document = files_.document();
    const bool edited = document->text() != textAtStart_ || document->song()->fields() != fieldsAtStart_;
    textAtStart_.clear();
    // An unchanged score was already asked about by the caller of start(), so only a change brings
    // the question up again.
    if (edited && !files_.maybeSave()) {
        Console::line(QStringLiteral("导入已取消 ") + path);
        emit finished(false);
        return;
    }
    const sonvaro::import::ImportedFile& song = *outcome->song;
    document->showImported(nameFromTitle(song.fields.title, path), QString::fromStdU16String(song.score),
                           song.fields);
    for (const std::string& note : song.notes)
        Console::line(QStringLiteral("导入说明: ") + QString::fromStdString(note));
    const std::string line = sonvaro::import::notCarriedLine(song);
    if (!line.empty()) Console::line(QStringLiteral("导入 ") + QString::fromStdString(line));
    const QString left = ImportMessages::notCarried(song.notCarried);
    if (toast_) {
        toast_(left.isEmpty() ? QStringLiteral("已导入%1").arg(name)
                              : QStringLiteral("已导入%1，没有带入：%2。详情见控制台。").arg(name, left));
    }
    emit finished(true);
}
