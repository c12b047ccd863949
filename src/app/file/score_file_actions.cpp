#include "file/score_file_actions.h"

#include <QAction>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <system_error>

#include "platform/app_context.h"
#include "file/recent_files.h"
#include "file/recovery_store.h"
#include "file/score_document.h"
#include "export/wav_export.h"
#include "io/output_file.h"
#include "musicxml/musicxml_writer.h"
#include "song/song_midi.h"
#include "song_sheet/song_info.h"
#include "tool/score_error.h"
#include "util/app_settings.h"
#include "util/console.h"
#include "util/file_system_path.h"
#include "util/termination_signals.h"
#include "messages/user_messages.h"

namespace {

const QString kLastFolderKey = QStringLiteral("lastFolder");

// The first local file among dropped URLs, or an empty string.
QString droppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
}

bool sameFile(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    std::error_code error;
    return std::filesystem::equivalent(toFileSystemPath(a), toFileSystemPath(b), error) && !error;
}

}  // namespace

QString ScoreFileActions::startFileFrom(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sonvaro: melodies in numbered musical notation, as MIDI files"));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("A score file to open at start, instead of the default score."),
        QStringLiteral("[FILE]"));
    parser.process(arguments);
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) return {};
    if (files.size() > 1) Console::line(QStringLiteral("只打开第一个文件 ") + files.first());
    QString path = files.first();
    // Some file managers hand over URLs even for local files.
    if (path.startsWith(QLatin1String("file:"))) path = QUrl(path).toLocalFile();
    return QFileInfo(path).absoluteFilePath();
}

QString ScoreFileActions::scoreFilter() {
    return QStringLiteral("曲谱 (*.sonvaro *.txt);;Sonvaro 曲谱 (*.sonvaro);;文本文件 (*.txt);;所有文件 (*)");
}

ScoreFileActions::ScoreFileActions(AppContext& context, QPlainTextEdit* field, QWidget* page, Toast toast,
                                   QObject* parent)
    : QObject(parent), context_(context), field_(field), page_(page), toast_(std::move(toast)) {
    document_ = new ScoreDocument(field_->document(), this);
    recovery_ = new RecoveryStore(document_, RecoveryStore::defaultFolder(), this);
    connect(recovery_, &RecoveryStore::writeFailed, this, [this](const QString& reason) { fail(reason); });
    // A long score goes into the field in slices: the window answers and shows how far it is.
    document_->setProgress([this](qsizetype done, qsizetype total) { showLoading(done, total); });
    if (TerminationSignals* termination = TerminationSignals::instance())
        connect(termination, &TerminationSignals::terminating, recovery_, &RecoveryStore::keepForNextStart);

    menu_ = new QMenu(QStringLiteral("文件"), page);
    menu_->setObjectName(QStringLiteral("fileMenu"));
    addAction(QStringLiteral("新建"), QKeySequence::New, &ScoreFileActions::newScore);
    addAction(QStringLiteral("打开…"), QKeySequence::Open, &ScoreFileActions::open);
    recentMenu_ = menu_->addMenu(QStringLiteral("最近打开"));
    recentMenu_->setObjectName(QStringLiteral("recentMenu"));
    connect(recentMenu_, &QMenu::aboutToShow, this, &ScoreFileActions::rebuildRecentMenu);
    rebuildRecentMenu();
    menu_->addSeparator();
    addAction(QStringLiteral("保存"), QKeySequence::Save, &ScoreFileActions::save);
    addAction(QStringLiteral("另存为…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
              &ScoreFileActions::saveAs);
    menu_->addSeparator();
    addAction(QStringLiteral("导出 MIDI…"), {}, &ScoreFileActions::exportMidi);
    addAction(QStringLiteral("导出 WAV…"), {}, &ScoreFileActions::exportWav);
    addAction(QStringLiteral("导出 MusicXML…"), {}, &ScoreFileActions::exportMusicXml);

    menuButton_ = new QToolButton(page);
    menuButton_->setObjectName(QStringLiteral("fileMenuButton"));
    menuButton_->setText(QStringLiteral("文件"));
    menuButton_->setToolTip(QStringLiteral("打开、保存和导出曲谱"));
    menuButton_->setMenu(menu_);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setAutoRaise(true);
    menuButton_->setFocusPolicy(Qt::TabFocus);

    connect(document_, &ScoreDocument::pathChanged, this, &ScoreFileActions::updateTitle);
    connect(document_, &ScoreDocument::modificationChanged, this, &ScoreFileActions::updateTitle);
    page->installEventFilter(this);
    field_->viewport()->installEventFilter(this);
}

ScoreFileActions::~ScoreFileActions() = default;

QAction* ScoreFileActions::addAction(const QString& text, const QKeySequence& shortcut,
                                     bool (ScoreFileActions::*slot)()) {
    auto* action = new QAction(text, page_);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    menu_->addAction(action);
    page_->addAction(action);  // the shortcut works wherever the focus is in the window
    return action;
}

void ScoreFileActions::start() {
    attachToWindow();
    const QString path = std::exchange(context_.startFile, QString());
    if (!path.isEmpty()) openPath(path);
    offerRecovery();
}

void ScoreFileActions::attachToWindow() {
    if (!page_ || window_ == page_->window()) return;
    if (window_) window_->removeEventFilter(this);
    window_ = page_->window();
    window_->installEventFilter(this);
    window_->setAcceptDrops(true);
    updateTitle();
}

void ScoreFileActions::updateTitle() {
    if (!window_) return;
    window_->setWindowTitle(document_->displayName() + QStringLiteral("[*]"));
    window_->setWindowModified(document_->isModified());
}

bool ScoreFileActions::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        if (watched == page_) attachToWindow();
        break;
    case QEvent::Close:
        // Not while a score is being read in: the question would be about half a score.
        if (watched == window_ && (document_->isLoading() || !maybeSave())) {
            event->ignore();
            return true;
        }
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (droppedFile(drag->mimeData()).isEmpty()) break;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = droppedFile(drop->mimeData());
        if (path.isEmpty()) break;
        drop->acceptProposedAction();
        // Not inside the drop: the question about unsaved changes is a dialog of its own.
        QTimer::singleShot(0, this, [this, path] { openPath(path); });
        return true;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void ScoreFileActions::showLoading(qsizetype done, qsizetype total) {
    if (!loading_) {
        loading_ = new QProgressDialog(QStringLiteral("正在打开曲谱…"), QString(), 0, 1000,
                                       window_ ? window_.data() : page_.data());
        loading_->setObjectName(QStringLiteral("loadingScore"));
        loading_->setWindowTitle(QStringLiteral("Sonvaro"));
        loading_->setWindowModality(Qt::WindowModal);  // setValue() then lets the window answer
        loading_->setMinimumDuration(300);
        loading_->setCancelButton(nullptr);
        loading_->setAutoReset(false);
        loading_->setValue(0);
    }
    loading_->setValue(static_cast<int>(done * 1000 / std::max<qsizetype>(total, 1)));
    // Until the dialog has shown itself, setValue() lets nothing through: the window still paints
    // and its timers run, but no input reaches the half-read score.
    if (!loading_->isVisible()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (done >= total) {
        loading_->deleteLater();
        loading_ = nullptr;
    }
}

void ScoreFileActions::fail(const QString& message, const QString& consoleDetail) {
    Console::line(consoleDetail.isEmpty() ? message : message + QStringLiteral(" (") + consoleDetail + u')');
    if (toast_) toast_(message);
}

QString ScoreFileActions::startFolder() const {
    if (!document_->path().isEmpty()) return QFileInfo(document_->path()).absolutePath();
    const QString last = AppSettings().value(kLastFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString ScoreFileActions::chooseFile(bool save, const QString& title, const QString& filter,
                                     const QString& suggestedName, const QString& suffix) {
    QFileDialog dialog(window_ ? window_.data() : page_.data(), title, startFolder(), filter);
    dialog.setObjectName(QStringLiteral("scoreFileDialog"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
    if (!suggestedName.isEmpty()) dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString path = dialog.selectedFiles().constFirst();
    AppSettings().setValue(kLastFolderKey, QFileInfo(path).absolutePath());
    return path;
}

bool ScoreFileActions::maybeSave() {
    if (!document_->isModified()) return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Sonvaro"),
                    QStringLiteral("曲谱「%1」有未保存的修改，要保存吗？").arg(document_->displayName()),
                    QMessageBox::NoButton, window_ ? window_.data() : page_.data());
    box.setObjectName(QStringLiteral("saveQuestion"));
    box.setInformativeText(QStringLiteral("不保存的话，这些修改会丢失。"));
    QPushButton* saveButton = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton* discardButton = box.addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
    QPushButton* cancelButton = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(saveButton);
    box.setEscapeButton(cancelButton);
    box.exec();
    if (box.clickedButton() == saveButton) return save();
    return box.clickedButton() == discardButton;
}

bool ScoreFileActions::newScore() {
    if (!maybeSave()) return false;
    document_->newScore();
    Console::line(QStringLiteral("新建"));
    return true;
}

bool ScoreFileActions::open() {
    if (!maybeSave()) return false;
    const QString path = chooseFile(false, QStringLiteral("打开曲谱"), scoreFilter(), {}, {});
    if (path.isEmpty()) return false;
    return loadFile(path);
}

bool ScoreFileActions::openPath(const QString& path) {
    if (!maybeSave()) return false;
    return loadFile(path);
}

bool ScoreFileActions::loadFile(const QString& path) {
    try {
        const QString note = document_->open(path);
        remember(document_->path());
        Console::line(QStringLiteral("打开 ") + document_->path());
        if (!note.isEmpty()) fail(note);
        return true;
    } catch (const ScoreFileError& error) {
        if (!QFileInfo::exists(path)) {
            RecentFiles::remove(path);
            rebuildRecentMenu();
        }
        fail(error.message(), error.detail());
        return false;
    }
}

void ScoreFileActions::remember(const QString& path) {
    RecentFiles::add(path);
    rebuildRecentMenu();
}

bool ScoreFileActions::save() {
    if (document_->path().isEmpty()) return saveAs();
    try {
        document_->save();
    } catch (const ScoreFileError& error) {
        fail(error.message(), error.detail());
        return false;
    }
    return saved();
}

bool ScoreFileActions::saveAs() {
    const QString suggested = document_->path().isEmpty()
                                  ? document_->displayName() + QLatin1Char('.') + scoreSuffix()
                                  : QFileInfo(document_->path()).fileName();
    const QString path = chooseFile(true, QStringLiteral("另存为"), scoreFilter(), suggested, scoreSuffix());
    if (path.isEmpty()) return false;
    try {
        document_->saveAs(path);
    } catch (const ScoreFileError& error) {
        fail(error.message(), error.detail());
        return false;
    }
    return saved();
}

bool ScoreFileActions::saved() {
    remember(document_->path());
    Console::line(QStringLiteral("保存 ") + document_->path());
    if (toast_) toast_(QStringLiteral("已保存"));
    return true;
}

QString ScoreFileActions::suggestedPath(const QString& suffix) const {
    const QString base = document_->path().isEmpty() ? document_->displayName()
                                                     : QFileInfo(document_->path()).completeBaseName();
    return QDir(startFolder()).filePath(base + suffix);
}

bool ScoreFileActions::exportMidi() {
    // A score that cannot be converted is told before any file is asked for.
    sonvaro::MidiBytes midi;
    try {
        midi = sonvaro::song::makeSongMidiBytes(document_->conversionText().toStdU16String(),
                                                document_->song()->fields(), Console::stream());
    } catch (const sonvaro::ScoreError& error) {
        fail(QStringLiteral("导出失败：") + UserMessages::scoreError(error),
             QString::fromStdString(error.what()));
        return false;
    }
    return exportBytes(QStringLiteral("MIDI"), QStringLiteral("MIDI 文件 (*.mid *.midi)"),
                       QStringLiteral("mid"), midi.bytes);
}

bool ScoreFileActions::exportMusicXml() {
    std::string xml;
    try {
        xml = sonvaro::musicxml::exportMusicXml(document_->conversionText().toStdU16String(),
                                                document_->song()->fields());
    } catch (const sonvaro::ScoreError& error) {
        fail(QStringLiteral("导出失败：") + UserMessages::scoreError(error),
             QString::fromStdString(error.what()));
        return false;
    }
    return exportBytes(QStringLiteral("MusicXML"), QStringLiteral("MusicXML 文件 (*.musicxml)"),
                       QStringLiteral("musicxml"),
                       std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
}

bool ScoreFileActions::exportBytes(const QString& kind, const QString& filter, const QString& suffix,
                                   std::span<const std::uint8_t> bytes) {
    const QString path = chooseFile(true, QStringLiteral("导出 ") + kind, filter,
                                    QFileInfo(suggestedPath(QLatin1Char('.') + suffix)).fileName(), suffix);
    if (path.isEmpty()) return false;
    // The exported bytes must never land on the score they came from.
    if (sameFile(path, document_->path())) {
        fail(QStringLiteral("导出失败：不能用 %1 文件覆盖正在编辑的曲谱").arg(kind));
        return false;
    }
    try {
        sonvaro::writeFileAtomically(toFileSystemPath(path), bytes);
    } catch (const std::filesystem::filesystem_error& error) {
        fail(QStringLiteral("导出失败：无法写入「%1」：%2")
                 .arg(QFileInfo(path).fileName(), UserMessages::systemError(error.code())),
             UserMessages::systemErrorDetail(error.code()));
        return false;
    }
    Console::line(QStringLiteral("导出 %1 ").arg(kind) + path);
    if (toast_) toast_(QStringLiteral("已导出 %1：").arg(kind) + QFileInfo(path).fileName());
    return true;
}

bool ScoreFileActions::convertTo(const QString& path) {
    try {
        sonvaro::song::writeSongMidi(document_->conversionText().toStdU16String(),
                                     document_->song()->fields(), toFileSystemPath(path), Console::stream());
        return true;
    } catch (const sonvaro::ScoreError& error) {
        fail(QStringLiteral("导出失败：") + UserMessages::scoreError(error),
             QString::fromStdString(error.what()));
    } catch (const std::filesystem::filesystem_error& error) {
        fail(QStringLiteral("导出失败：无法写入「%1」：%2")
                 .arg(QFileInfo(path).fileName(), UserMessages::systemError(error.code())),
             UserMessages::systemErrorDetail(error.code()));
    } catch (const std::exception& error) {
        fail(QStringLiteral("导出失败：系统错误（详情见控制台）"), QString::fromLocal8Bit(error.what()));
    }
    return false;
}

bool ScoreFileActions::exportWav() {
    if (wavExport_ && wavExport_->isRunning()) {
        fail(QStringLiteral("正在导出另一个 WAV，请等它结束"));
        return false;
    }
    // The melody as MIDI for the player, in a folder of our own (mode 0700), gone afterwards;
    // made before the file is asked for, so that a score that cannot be converted is told first.
    renderFolder_ = std::make_unique<QTemporaryDir>();
    if (!renderFolder_->isValid()) {
        fail(QStringLiteral("导出失败：无法创建临时文件夹"), renderFolder_->errorString());
        renderFolder_.reset();
        return false;
    }
    const QString midi = renderFolder_->filePath(QStringLiteral("render.mid"));
    if (!convertTo(midi)) {
        renderFolder_.reset();
        return false;
    }
    const QString path =
        chooseFile(true, QStringLiteral("导出 WAV"), QStringLiteral("WAV 音频 (*.wav)"),
                   QFileInfo(suggestedPath(QStringLiteral(".wav"))).fileName(), QStringLiteral("wav"));
    if (path.isEmpty() || sameFile(path, document_->path())) {
        if (!path.isEmpty()) fail(QStringLiteral("导出失败：不能用 WAV 文件覆盖正在编辑的曲谱"));
        renderFolder_.reset();
        return false;
    }
    if (!wavExport_) wavExport_ = new WavExport(window_ ? window_.data() : page_.data(), this);
    Console::line(QStringLiteral("导出 WAV ") + path);
    wavExport_->start(midi, path, [this, path](const WavExport::Outcome& outcome) {
        renderFolder_.reset();
        if (outcome.cancelled) {
            if (toast_) toast_(QStringLiteral("已取消导出 WAV"));
        } else if (outcome.failure) {
            fail(*outcome.failure);
        } else if (toast_) {
            toast_(QStringLiteral("已导出 WAV：") + QFileInfo(path).fileName());
        }
    });
    return true;
}

void ScoreFileActions::rebuildRecentMenu() {
    // The entry that was chosen may be the one running this: its action goes later.
    for (QAction* action : recentMenu_->actions()) {
        recentMenu_->removeAction(action);
        action->deleteLater();
    }
    const QStringList paths = RecentFiles::list();
    for (const QString& path : paths) {
        QAction* action = recentMenu_->addAction(QFileInfo(path).fileName());
        action->setToolTip(path);
        action->setData(path);
        connect(action, &QAction::triggered, this, [this, path] { openPath(path); });
    }
    if (!paths.isEmpty()) {
        recentMenu_->addSeparator();
        connect(recentMenu_->addAction(QStringLiteral("清除列表")), &QAction::triggered, this, [this] {
            RecentFiles::clear();
            rebuildRecentMenu();
        });
    }
    recentMenu_->setEnabled(!paths.isEmpty());
}

void ScoreFileActions::offerRecovery() {
    for (const RecoveryStore::Copy& copy : recovery_->orphans()) {
        const QString name =
            copy.path.isEmpty() ? ScoreDocument::untitledName() : QFileInfo(copy.path).fileName();
        QMessageBox box(
            QMessageBox::Question, QStringLiteral("Sonvaro"),
            QStringLiteral("Sonvaro 上次没有正常退出，曲谱「%1」有未保存的修改（%2）。要恢复吗？")
                .arg(name, copy.written.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
            QMessageBox::NoButton, window_ ? window_.data() : page_.data());
        box.setObjectName(QStringLiteral("recoveryQuestion"));
        QPushButton* restoreButton = box.addButton(QStringLiteral("恢复"), QMessageBox::AcceptRole);
        QPushButton* dropButton = box.addButton(QStringLiteral("丢弃"), QMessageBox::DestructiveRole);
        QPushButton* laterButton = box.addButton(QStringLiteral("以后再说"), QMessageBox::RejectRole);
        box.setDefaultButton(restoreButton);
        box.setEscapeButton(laterButton);
        box.exec();
        if (box.clickedButton() == dropButton) {
            recovery_->remove(copy);
        } else if (box.clickedButton() == restoreButton) {
            if (!maybeSave()) return;
            document_->restore(copy.path, copy.text, copy.byteOrderMark, copy.lineEnding, copy.fields);
            recovery_->flush();  // this session's own copy first, then the old one may go
            recovery_->remove(copy);
            Console::line(QStringLiteral("恢复 ") + copy.file);
            // One score per window: further copies wait for the next start.
            return;
        }
    }
}
