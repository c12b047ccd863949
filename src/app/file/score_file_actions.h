#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class QAction;
class QFileDialog;
class QMenu;
class QPlainTextEdit;
class QProgressDialog;

class QWidget;
struct AppContext;
class RecoveryStore;
class ScoreDocument;
class QTemporaryDir;
class WavExport;

// The editor's file actions: new, open, save, save as, recent files, export, with the standard
// shortcuts; the window title with its modified mark; the question before unsaved changes are
// dropped (closing the window, a new score, opening another score); files dropped on the window;
// the score named on the command line; the offer of a recovery copy left by a crash.
//
// As in Qt's application example, each user action asks maybeSave() once and then does its work
// without asking again (open: ask, choose, load). The page builds it with its field and puts
// menuButton() in its top bar. Failures end in a console line and a toast (`toast`); nothing the
// user typed is dropped without a question.
class ScoreFileActions : public QObject {
    Q_OBJECT

public:
    using Toast = std::function<void(const QString& text)>;

    // `sonvaro [FILE]`: the absolute path of FILE (a path, or a file: URL), or an empty string.
    // --help and unknown options print their text and end the process, as QCommandLineParser
    // does. main() keeps it as the context's start file.
    static QString startFileFrom(const QStringList& arguments);

    // Extensions offered in the file dialogs; the first is the one new scores get.
    static QString scoreSuffix() { return QStringLiteral("sonvaro"); }
    static QString scoreFilter();

    ScoreFileActions(AppContext& context, QPlainTextEdit* field, QWidget* page, Toast toast,
                     QObject* parent = nullptr);
    ~ScoreFileActions() override;

    ScoreDocument* document() const { return document_; }
    RecoveryStore* recovery() const { return recovery_; }
    QToolButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }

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
    bool exportMidi();
    // The score and its song fields as MusicXML, for notation programs.
    bool exportMusicXml();
    // Starts the render; the outcome is told when it ends. False when nothing was started.
    bool exportWav();
    WavExport* wavExport() const { return wavExport_; }
    // Asks 保存 / 不保存 / 取消 when the text has unsaved changes; true when it may be dropped.
    bool maybeSave();

    // Where an export of this score is proposed: the score's own folder and name with `suffix`
    // (".pdf"), or for a new score the last folder used and 未命名.
    QString suggestedPath(const QString& suffix) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reads `path` into the field without asking (the caller has asked).
    bool loadFile(const QString& path);
    // After a save: the recent list, the console line and the toast.
    bool saved();
    // Puts `path` first in the recent list and shows the list at once.
    void remember(const QString& path);
    QAction* addAction(const QString& text, const QKeySequence& shortcut, bool (ScoreFileActions::*slot)());
    void attachToWindow();
    void updateTitle();
    void rebuildRecentMenu();
    void offerRecovery();
    // A file chosen in Qt's file dialog, or an empty string when cancelled.
    QString chooseFile(bool save, const QString& title, const QString& filter, const QString& suggestedName,
                       const QString& suffix);
    QString startFolder() const;
    // The score into a MIDI file at `path` (the converter's atomic write); false when told.
    bool convertTo(const QString& path);
    // Asks for a file (`title`, `filter`, `suffix`) and writes `bytes` into it atomically, never
    // over the score itself; `kind` names the file in the messages ("MIDI").
    bool exportBytes(const QString& kind, const QString& filter, const QString& suffix,
                     std::span<const std::uint8_t> bytes);
    void fail(const QString& message, const QString& consoleDetail = {});
    void showLoading(qsizetype done, qsizetype total);

    AppContext& context_;
    QPlainTextEdit* field_;
    QPointer<QWidget> page_;
    QPointer<QWidget> window_;
    Toast toast_;
    ScoreDocument* document_;
    RecoveryStore* recovery_;
    QMenu* menu_;
    QMenu* recentMenu_;
    QToolButton* menuButton_;
    WavExport* wavExport_ = nullptr;
    QProgressDialog* loading_ = nullptr;
    std::unique_ptr<QTemporaryDir> renderFolder_;  // the MIDI file a render reads
};
