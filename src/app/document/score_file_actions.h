#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <functional>
#include <memory>

class QAction;
class QFileDialog;
class QMenu;
class QPlainTextEdit;

class QWidget;
class RecoveryStore;
class ScoreDocument;
class QTemporaryDir;
class WavExport;

// The editor's file actions: open, save, save as, recent files, export, with the standard
// shortcuts; the window title with its modified mark; the question before unsaved changes are
// dropped (closing the window, opening another score); files dropped on the window; the score
// named on the command line; the offer of a recovery copy left by a crash.
//
// The page builds it with its field and puts menuButton() in its top bar. Failures end in a
// console line and a toast (`toast`); nothing the user typed is dropped without a question.
class ScoreFileActions : public QObject {
    Q_OBJECT

public:
    using Toast = std::function<void(const QString& text)>;

    // The score the application was started with (`sonvaro FILE`), opened by the next editor
    // page instead of its default score.
    static void setStartFile(const QString& path);
    static QString startFile();
    // `sonvaro [FILE]`: takes FILE (a path, or a file: URL) as the start file. --help and unknown
    // options print their text and end the process, as QCommandLineParser does.
    static void applyCommandLine(const QStringList& arguments);

    // Extensions offered in the file dialogs; the first is the one new scores get.
    static QString scoreSuffix() { return QStringLiteral("sonvaro"); }
    static QString scoreFilter();

    ScoreFileActions(QPlainTextEdit* field, QWidget* page, Toast toast, QObject* parent = nullptr);
    ~ScoreFileActions() override;

    ScoreDocument* document() const { return document_; }
    RecoveryStore* recovery() const { return recovery_; }
    QToolButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }

    // Opens the start file (if any) and offers a recovery copy; the page calls it once it is shown.
    void start();

    // Each returns whether it went through (false: cancelled or failed, and told).
    bool open();
    bool openPath(const QString& path);
    bool save();
    bool saveAs();
    bool exportMidi();
    // Starts the render; the outcome is told when it ends. False when nothing was started.
    bool exportWav();
    WavExport* wavExport() const { return wavExport_; }
    // Asks 保存 / 不保存 / 取消 when the text has unsaved changes; true when it may be dropped.
    bool maybeSave();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // After a save: the recent list, the console line and the toast.
    bool saved();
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
    void fail(const QString& message);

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
    std::unique_ptr<QTemporaryDir> renderFolder_;  // the MIDI file a render reads
};
