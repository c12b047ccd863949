/*
 * Carries out the file commands of a score window: asking about unsaved changes, picking a path,
 * handing it to ScoreDocument and telling the user how it went. The constructor builds the
 * document, its recovery copies, the menu and the event filters; the window is picked up later by
 * attachToWindow(), from start() or when the page is shown or moved. Every way of opening a file
 * ends in loadFile() and every successful save in saved(). The commands return false when
 * cancelled or failed, and maybeSave() relies on that to stop whatever would have replaced or
 * closed the score.
 */
#include "file/score_file_actions.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextCursor>
#include <QToolButton>

#include <filesystem>
#include <system_error>

#include "file/file_drops.h"
#include "file/recent_menu.h"
#include "file/recovery_offer.h"
#include "file/recovery_store.h"
#include "file/score_document.h"
#include "platform/app_context.h"
#include "util/app_settings.h"
#include "util/console.h"
#include "util/file_system_path.h"
#include "util/termination_signals.h"

namespace {

const QString kLastFolderKey = QStringLiteral("lastFolder");

}  // namespace

// Compares the files themselves, so a link or another spelling of the same path still matches. The
// error_code overload keeps a missing file from throwing; it gives false.
bool ScoreFileActions::sameFile(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    std::error_code error;
    return std::filesystem::equivalent(toFileSystemPath(a), toFileSystemPath(b), error) && !error;
}

QString ScoreFileActions::scoreFilter() {
    return QStringLiteral("曲谱 (*.sonvaro *.txt);;Sonvaro 曲谱 (*.sonvaro);;文本文件 (*.txt);;所有文件 (*)");
}

ScoreFileActions::ScoreFileActions(AppContext& context, QPlainTextEdit* field, QWidget* page, Toast toast,
                                   QObject* parent)
    : QObject(parent), context_(context), field_(field), page_(page), toast_(std::move(toast)) {
    // The document must come first: the recovery store is built on it, and the progress callback
    // below is set on it.
    document_ = new ScoreDocument(field_->document(), this);
    recovery_ = new RecoveryStore(document_, RecoveryStore::defaultFolder(), this);
    connect(recovery_, &RecoveryStore::writeFailed, this, [this](const QString& reason) { fail(reason); });
    // A long score goes into the field in slices: the window answers and shows how far it is.
    document_->setProgress([this](qsizetype done, qsizetype total) { showLoading(done, total); });
    if (TerminationSignals* termination = TerminationSignals::instance())
        connect(termination, &TerminationSignals::terminating, recovery_, &RecoveryStore::keepForNextStart);

    menu_ = new QMenu(QStringLiteral("文件"), page);
    menu_->setObjectName(QStringLiteral("fileMenu"));
    // addAction() needs menu_ and page_ and appends to the menu, so the order of these calls is
    // the order of the entries.
    addAction(QStringLiteral("新建"), QKeySequence::New, &ScoreFileActions::newScore);
    openAction_ = addAction(QStringLiteral("打开…"), QKeySequence::Open, &ScoreFileActions::open);
    recentMenu_ = new RecentMenu(
        menu_, [this](const QString& path) { openRecent(path); }, this);
    menu_->addSeparator();
    addAction(QStringLiteral("保存"), QKeySequence::Save, &ScoreFileActions::save);
    addAction(QStringLiteral("另存为…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
              &ScoreFileActions::saveAs);

    menuButton_ = new QToolButton(page);
    menuButton_->setObjectName(QStringLiteral("fileMenuButton"));
    menuButton_->setText(QStringLiteral("文件"));
    menuButton_->setToolTip(QStringLiteral("打开、保存和导出曲谱"));
    menuButton_->setMenu(menu_);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setAutoRaise(true);
    // A click on the button leaves the focus in the editor; the Tab key can still reach it.
    menuButton_->setFocusPolicy(Qt::TabFocus);

    connect(document_, &ScoreDocument::pathChanged, this, &ScoreFileActions::updateTitle);
    connect(document_, &ScoreDocument::modificationChanged, this, &ScoreFileActions::updateTitle);
    page->installEventFilter(this);
    field_->viewport()->installEventFilter(this);
    drops_ = new FileDrops([this](const QString& path) { openPath(path); }, this);
    // A scroll area gets its drag and drop events through the viewport, so the filter has to sit
    // there and not on the field. The filter installed last runs first, so drops_ sees them before
    // this object does.
    field_->viewport()->installEventFilter(drops_);
}

ScoreFileActions::~ScoreFileActions() = default;

// The bool a command returns matters only to direct callers such as maybeSave(); the lambda drops
// it, along with the signal's checked flag.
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

// The window is attached first so that dialogs get it as their parent. The start file is taken out
// of the context, so a second call would not open it again, and recovery is offered only after it
// has been opened.
void ScoreFileActions::start() {
    attachToWindow();
    const QString path = std::exchange(context_.startFile, QString());
    if (!path.isEmpty()) openPath(path);
    offerRecovery(*recovery_, *document_, dialogParent(), [this] { return maybeSave(); });
}

// Does nothing while the page's window is the same, so it can be called on every show. On a change
// the old window loses both filters; otherwise closing it would still ask about this score.
void ScoreFileActions::attachToWindow() {
    if (!page_ || window_ == page_->window()) return;
    if (window_) {
        window_->removeEventFilter(this);
        window_->removeEventFilter(drops_);
    }
    window_ = page_->window();
    window_->installEventFilter(this);
    window_->installEventFilter(drops_);
    window_->setAcceptDrops(true);
    updateTitle();
}

void ScoreFileActions::updateTitle() {
    if (!window_) return;
    // Qt replaces "[*]" with the platform's mark for unsaved changes, or with nothing, according
    // to setWindowModified(). The title has to hold it before that flag is set.
    window_->setWindowTitle(document_->displayName() + QStringLiteral("[*]"));
    window_->setWindowModified(document_->isModified());
}

bool ScoreFileActions::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    // ParentChange reaches only the widget that was moved itself. When an ancestor of the page is
    // put into another window, Show is what brings the change here.
    case QEvent::Show:
    case QEvent::ParentChange:
        if (watched == page_) attachToWindow();
        break;
    case QEvent::Close:
        // Not while a score is being read in: the question would be about half a score.
        if (watched == window_ && (document_->isLoading() || !maybeSave())) {
            // Returning true only keeps the event from the window; it is ignore() that tells Qt
            // the close was refused. Without it the window would still be closed.
            event->ignore();
            return true;
        }
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

// Called by ScoreDocument after each slice. The first call makes the dialog, the one where done
// reaches total disposes of it.
void ScoreFileActions::showLoading(qsizetype done, qsizetype total) {
    if (!loading_) {
        loading_ = new QProgressDialog(QStringLiteral("正在打开曲谱…"), QString(), 0, 1000, dialogParent());
        loading_->setObjectName(QStringLiteral("loadingScore"));
        loading_->setWindowTitle(QStringLiteral("Sonvaro"));
        loading_->setWindowModality(Qt::WindowModal);  // setValue() then lets the window answer
        loading_->setMinimumDuration(300);
        // The progress callback returns nothing, so a load cannot be stopped halfway and a cancel
        // button would have no effect.
        loading_->setCancelButton(nullptr);
        // The dialog would otherwise reset itself on reaching 1000; its end is handled below.
        loading_->setAutoReset(false);
        loading_->setValue(0);
    }
    // Scaled to thousandths so that any length fits the dialog's int range: 100000 characters
    // arrive as 32768, 65536, 98304 and 100000, shown as 327, 655, 983 and 1000. The max() guards
    // against dividing by zero.
    loading_->setValue(static_cast<int>(done * 1000 / std::max<qsizetype>(total, 1)));
    // Until the dialog has shown itself, setValue() lets nothing through: the window still paints
    // and its timers run, but no input reaches the half-read score.
    if (!loading_->isVisible()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (done >= total) {
        loading_->deleteLater();
        // Cleared at once, so that the next long score gets a dialog of its own.
        loading_ = nullptr;
    }
}

// The console gets the message with the system's detail, the user only the message, through fault_
// if it is set and else through toast_, never both.
void ScoreFileActions::fail(const QString& message, const QString& consoleDetail) {
    Console::line(consoleDetail.isEmpty() ? message : message + QStringLiteral(" (") + consoleDetail + u')');
    if (fault_) {
        fault_(message);
    } else if (toast_) {
        toast_(message);
    }
}

QWidget* ScoreFileActions::dialogParent() const { return window_ ? window_.data() : page_.data(); }

QString ScoreFileActions::startFolder() const {
    if (!document_->path().isEmpty()) return QFileInfo(document_->path()).absolutePath();
    const QString last = AppSettings().value(kLastFolderKey).toString();
    // The remembered folder may have been deleted or unmounted since; then the documents folder is
    // used.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Returns an empty path when the user cancels. An empty suffix or suggested name leaves that
// dialog setting alone.
QString ScoreFileActions::chooseFile(bool save, const QString& title, const QString& filter,
                                     const QString& suggestedName, const QString& suffix) {
    QFileDialog dialog(dialogParent(), title, startFolder(), filter);
    dialog.setObjectName(QStringLiteral("scoreFileDialog"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
    if (!suggestedName.isEmpty()) dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString path = dialog.selectedFiles().constFirst();
    // Remembered as soon as a file is chosen, even if opening or saving it then fails.
    AppSettings().setValue(kLastFolderKey, QFileInfo(path).absolutePath());
    return path;
}

// True means the caller may go on and replace or close the score: nothing was changed, it was
// saved, or the user gave the changes up.
bool ScoreFileActions::maybeSave() {
    if (!document_->isModified()) return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Sonvaro"),
                    QStringLiteral("曲谱「%1」有未保存的修改，要保存吗？").arg(document_->displayName()),
                    QMessageBox::NoButton, dialogParent());
    box.setObjectName(QStringLiteral("saveQuestion"));
    box.setInformativeText(QStringLiteral("不保存的话，这些修改会丢失。"));
    QPushButton* saveButton = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton* discardButton = box.addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
    QPushButton* cancelButton = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(saveButton);
    // Escape or closing the box counts as cancel, so neither can discard the changes.
    box.setEscapeButton(cancelButton);
    box.exec();
    // A failed save or a cancelled file dialog gives false here, which stops the caller before the
    // text is lost.
    if (box.clickedButton() == saveButton) return save();
    return box.clickedButton() == discardButton;
}

bool ScoreFileActions::newScore() {
    if (!maybeSave()) return false;
    document_->newScore();
    Console::line(QStringLiteral("新建"));
    takeKeys();
    return true;
}

void ScoreFileActions::takeKeys() {
    // A new or opened score is there to be written in: the keys go to the field, at its start
    // (a long score's later slices come after it).
    field_->setFocus(Qt::OtherFocusReason);
    field_->moveCursor(QTextCursor::Start);
}

bool ScoreFileActions::open() {
    if (!maybeSave()) return false;
    const QString path = chooseFile(false, QStringLiteral("打开曲谱"), scoreFilter(), {}, {});
    if (path.isEmpty()) return false;
    return loadFile(path);
}

bool ScoreFileActions::openRecent(const QString& path) {
    // Gone since: nothing to open, so nothing to ask about the score on show first.
    if (!QFileInfo::exists(path)) {
        recentMenu_->remove(path);
        fail(QStringLiteral("「%1」已不存在，已从最近打开的列表中去掉").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    return openPath(path);
}

bool ScoreFileActions::openPath(const QString& path) {
    if (!maybeSave()) return false;
    return loadFile(path);
}

// Replaces the score without asking, so callers go through maybeSave() first.
bool ScoreFileActions::loadFile(const QString& path) {
    try {
        const QString note = document_->open(path);
        // The document's path is absolute, whereas `path` may be relative to the current folder.
        recentMenu_->add(document_->path());
        Console::line(QStringLiteral("打开 ") + document_->path());
        takeKeys();
        // A note means the file was opened but something about it needs telling, so the result is
        // still true.
        if (!note.isEmpty()) fail(note);
        return true;
    } catch (const ScoreFileError& error) {
        // Only a file that is gone leaves the list; one that is too large or not readable stays.
        if (!QFileInfo::exists(path)) recentMenu_->remove(path);
        fail(error.message(), error.detail());
        return false;
    }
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
    // A named score suggests just its file name, since startFolder() already opens the dialog in
    // its folder.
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
    // Read after the write, when the document has taken on the new path, so "save as" lists the
    // new file.
    recentMenu_->add(document_->path());
    Console::line(QStringLiteral("保存 ") + document_->path());
    if (toast_) toast_(QStringLiteral("已保存"));
    return true;
}

// `suffix` is appended as it is and must bring its own dot. Only the last extension is dropped:
// "a.b.txt" with ".mid" becomes "a.b.mid".
QString ScoreFileActions::suggestedPath(const QString& suffix) const {
    const QString base = document_->path().isEmpty() ? document_->displayName()
                                                     : QFileInfo(document_->path()).completeBaseName();
    return QDir(startFolder()).filePath(base + suffix);
}
