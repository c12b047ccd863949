#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "song/song_fields.h"

class QAction;
class QMenu;
class QProgressDialog;
class QThread;
class ScoreFileActions;

// 文件 → 导入…: a MusicXML score (.mxl, .musicxml, .xml) or a MIDI file (.mid, .midi) brought in
// as a new song that has not been saved, named after the song's title. The importer runs on a
// thread of its own while a dialog (with 取消) keeps the window from being edited; the song
// replaces the editor's score only when it is done, after the usual question about unsaved
// changes. What the importer could not carry is told in a toast, its own words on the console; a
// file that cannot be imported is told why and changes nothing.
class ScoreImport : public QObject {
    Q_OBJECT

public:
    using Toast = std::function<void(const QString& text)>;

    static QString importFilter();

    ScoreImport(ScoreFileActions& files, Toast toast, QObject* parent = nullptr);
    // Waits for an import still running (its result is dropped).
    ~ScoreImport() override;

    // Adds 导入… after `after` (打开…).
    void addTo(QMenu* menu, QAction* after);

    // Asks about unsaved changes, then for a file, then imports it. False when cancelled or
    // refused (and told); true when an import was started.
    bool importFile();
    // Imports `path` without asking (the caller has asked). False when one is already running.
    bool start(const QString& path);
    bool isRunning() const { return thread_ != nullptr; }

signals:
    // When an import started by start() has ended: shown, refused or cancelled.
    void finished(bool shown);

private:
    struct Outcome;
    void finish(const QString& path, const std::shared_ptr<Outcome>& outcome);

    ScoreFileActions& files_;
    Toast toast_;
    QThread* thread_ = nullptr;
    // The score as it was when the import started: edited meanwhile, it is asked about again.
    QString textAtStart_;
    sonvaro::song::SongFields fieldsAtStart_;
    QPointer<QProgressDialog> waiting_;
};
