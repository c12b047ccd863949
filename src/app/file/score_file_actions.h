#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <functional>

class QAction;
class QFileDialog;
class QMenu;
class QPlainTextEdit;
class QProgressDialog;

class QWidget;
struct AppContext;
class FileDrops;
class RecentMenu;
class RecoveryStore;
class ScoreDocument;

// The editor's file life cycle: new, open, save, save as, with the standard shortcuts; the
// window title with its modified mark; the question before unsaved changes are dropped (closing
// the window, a new score, opening another score). Beside it, units of their own: the recent
// files' menu (RecentMenu), files dropped on the window (FileDrops), the offer of a recovery copy
// left by a crash (offerRecovery); the exports (ScoreExports) use its dialog and its document.
//
// As in Qt's application example, each user action asks maybeSave() once and then does its work
// without asking again (open: ask, choose, load). The page builds it with its field and puts
// menuButton() in its top bar. Failures end in a console line and a toast (`toast`); nothing the
// user typed is dropped without a question.
class ScoreFileActions : public QObject {
    Q_OBJECT

public:
    using Toast = std::function<void(const QString& text)>;

    // Extensions offered in the file dialogs; the first is the one new scores get.
    static QString scoreSuffix() { return QStringLiteral("sonvaro"); }
    static QString scoreFilter();

    ScoreFileActions(AppContext& context, QPlainTextEdit* field, QWidget* page, Toast toast,
                     QObject* parent = nullptr);
    ~ScoreFileActions() override;
    // Failures go to `fault` (a message that waits until read) instead of the toast.
    void setFaultReport(Toast fault) { fault_ = std::move(fault); }

    ScoreDocument* document() const { return document_; }
    RecoveryStore* recovery() const { return recovery_; }
    QToolButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    // 打开…, for the actions that belong beside it.
    QAction* openAction() const { return openAction_; }

    // Opens the context's start file (if any, taking it) and offers a recovery copy; the page
    // calls it once it is shown.
    void start();

    // Each returns whether it went through (false: cancelled or failed, and told).
    // An empty, untitled score (asks first when the text has unsaved changes).
    bool newScore();
    // Asks about unsaved changes, then for a file, then loads it.
    bool open();
    // Asks about unsaved changes once, then loads `path` (recent files, drops, the start file).
    bool openPath(const QString& path);
    bool save();
    bool saveAs();
    // Asks 保存 / 不保存 / 取消 when the text has unsaved changes; true when it may be dropped.
    bool maybeSave();

    // Where an export of this score is proposed: the score's own folder and name with `suffix`
    // (".pdf"), or for a new score the last folder used and 未命名.
    QString suggestedPath(const QString& suffix) const;
    // A file chosen in Qt's file dialog, or an empty string when cancelled; the folder it opens
    // in is the score's, or the last one chosen.
    QString chooseFile(bool save, const QString& title, const QString& filter, const QString& suggestedName,
                       const QString& suffix);
    // What the questions and dialogs belong to: the window, or the page before it has one.
    QWidget* dialogParent() const;
    // Whether `a` and `b` name the same existing file.
    static bool sameFile(const QString& a, const QString& b);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reads `path` into the field without asking (the caller has asked).
    bool loadFile(const QString& path);
    // After a save: the recent list, the console line and the toast.
    bool saved();
    // A recent file: a missing one leaves the list (and the score on show) at once.
    bool openRecent(const QString& path);
    // Keyboard focus to the score field.
    void takeKeys();
    QAction* addAction(const QString& text, const QKeySequence& shortcut, bool (ScoreFileActions::*slot)());
    void attachToWindow();
    void updateTitle();
    QString startFolder() const;
    void fail(const QString& message, const QString& consoleDetail = {});
    void showLoading(qsizetype done, qsizetype total);

    AppContext& context_;
    QPlainTextEdit* field_;
    QPointer<QWidget> page_;
    QPointer<QWidget> window_;
    Toast toast_;
    Toast fault_;
    ScoreDocument* document_;
    RecoveryStore* recovery_;
    QMenu* menu_;
    QAction* openAction_;
    RecentMenu* recentMenu_;
    FileDrops* drops_;
    QToolButton* menuButton_;
    QProgressDialog* loading_ = nullptr;
};
