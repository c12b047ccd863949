#pragma once

#include <QObject>
#include <QThreadPool>
#include <QString>

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "util/action_report.h"

struct AppContext;
class PlaybackController;
class ScoreDocument;
class ShareAction;

// What the editor page's buttons and keys do, without a widget: 转换, 播放, 试听当前行, 分享, and
// F5 (convert and play), F6 (the current line), F7 (play from the cursor), Esc (stop).
//
// Every conversion reads one text: the document's conversion text, the score as its file reads
// (a CR LF file with its carriage returns), with the document's song fields (key, metre, tempo,
// title, lyrics), so that every action writes the bytes that `sonvaro-cli convert` writes for the
// saved file. The cursor comes from the field (its base
// offset in the field's text, -1 when it has none) and is carried over to that text. The output
// file is `<cache folder>/output.mid`, formed afresh by every action. Each action ends in a
// toast for the user and, on failure, a console line with the technical detail.
//
// Threading: the UI thread. Converting writes the file before the action returns, except for a
// big score (kBackgroundChars and more), which converts on a thread of its own (conversions in
// the order asked for) and is told, played or followed when it is written; playing and sharing
// are started and told later.
class EditorActions : public QObject {
    Q_OBJECT

public:
    using Cursor = std::function<int()>;
    static constexpr qsizetype kBackgroundChars = 200 * 1000;

    EditorActions(AppContext& context, ScoreDocument* document, Cursor cursor, ActionReport report,
                  QObject* parent = nullptr);
    ~EditorActions() override;

    PlaybackController* playback() const { return playback_; }
    ShareAction* shareAction() const { return share_; }

    void convert();
    void play();
    void previewCurrentLine();
    void share();
    void convertAndPlay();
    void playFromCursor();
    void stop();

    // The output file's path; throws (in the user's words) while the cache folder is not ready.
    QString outputPath() const;

private:
    // Converts [offset, offset + length) of `text` into `path` and tells the playback what it
    // wrote. Throws ScoreError with the position in the whole text.
    void convertInto(const QString& path, const std::u16string& text, std::size_t offset, std::size_t length);
    // Runs `action`; a score error ends in "<prefix>：第 L 行第 C 列：…".
    void runConversion(const QString& prefix, const std::function<void()>& action);
    void convertAllThen(const QString& prefix, const std::function<void(const QString& path)>& then);
    struct Converted;
    void convertedInBackground(const Converted& outcome, const QString& prefix,
                               const std::function<void(const QString& path)>& then);
    void startPlayback(const QString& path, std::int64_t startTick = 0);
    void playbackFailed(const QString& code, const QString& message, const QString& reason);

    AppContext& context_;
    ScoreDocument* document_;
    Cursor cursor_;
    ActionReport report_;
    PlaybackController* playback_;
    ShareAction* share_;
    std::unique_ptr<QThreadPool> converter_;  // one thread
};
