#pragma once

#include <QElapsedTimer>
#include <QPair>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

#include "song/song_fields.h"
#include "typeset/layout.h"
#include "engraved/layout_worker.h"
#include "engraved/typeset_painter.h"

// The live typeset view of the score: numbered notation of what the converted file plays, laid
// out again shortly after every change of the text and wrapped to the view's width. It marks the
// note at the editor's cursor and the note being played, shows a score error at its character,
// and tells which character made a note that the user clicks.
//
// A short score is laid out on the spot, whole; a long one (kBackgroundChars and more) on a
// thread of its own, after a pause in the typing, while the last layout stays on screen: typing
// never waits for the view. Of a long score the view shows the lines around the cursor (or the
// sounding note), and moves on when they leave them. Only the rows in sight are painted, and the
// note at a character is found by a binary search, so a cursor move costs the same on any score.
class ScoreView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBackgroundChars = 20000;

    explicit ScoreView(QWidget* parent = nullptr);
    ~ScoreView() override;

    // Lays the score out again once the pending input is handled; on a score that takes more
    // than a few milliseconds, after a short pause (typing stays smooth on long scores).
    void setScore(const QString& score);
    // Lays it out at once (a long score: starts its layout at once).
    void setScoreNow(const QString& score);

    const sonvaro::typeset::ScoreLayout& layout() const { return *layout_; }
    // The text of the layout on screen.
    const QString& score() const { return laidOutScore_; }
    // Whether a newer text than the one on screen waits for its layout.
    bool isPending() const { return pending_; }
    // The field's characters the layout on screen covers, [first, second): the whole text, or of
    // a long score the lines around the cursor.
    QPair<int, int> window() const { return {windowBegin_, windowEnd_}; }
    // The area of the first piece drawn for the note made by character `charIndex`; empty if none.
    QRectF noteRect(int charIndex) const;
    // The note marked for the cursor: its first character, or -1.
    int markedCharacter() const { return highlight_.cursorBegin; }

    // Whether every line of the text starts a new row (a system) even inside a bar; by default
    // rows follow the bars. The choice is kept in the settings; the context menu toggles it.
    bool textLinesStartSystems() const { return textLinesStartSystems_; }
    void setTextLinesStartSystems(bool on);

    // The song's fields the page shows (head, key, metre, tempo, lyrics); laid out again when
    // they change.
    void setSongFields(const sonvaro::song::SongFields& fields);
    const sonvaro::song::SongFields& songFields() const { return songFields_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    // The editor's cursor position (a QString index), or -1 when the field has none.
    void setCursorPosition(int position);
    // The note being played: the characters that made it, or (-1, -1) when nothing sounds.
    void setSounding(int charIndex, int charEnd);
    // The passage being looped or played, as the characters of its notes; (-1, -1) for none.
    void setPassage(int charBegin, int charEnd);
    // What plays was converted from a text the field no longer holds: say so over the score.
    void setPlayingStale(bool stale);

public:
    QPair<int, int> passage() const { return {passageBegin_, passageEnd_}; }
    bool playingStale() const { return playingStale_; }
    // The hint shown while what plays is not what the field holds.
    static QString staleHint();

signals:
    void noteClicked(int charIndex, int charEnd);
    // A drag from one note to another: the characters of the notes it went across.
    void notesSelected(int charBegin, int charEnd);
    // After each layout, with the time it took (laying out only, in microseconds).
    void laidOut(qint64 microseconds);
    void painted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void relayout();
    sonvaro::typeset::Options options() const;
    void show(LayoutWorker::Result result);
    void markCursor();
    // A long score: the lines around `position` once it is outside those on screen.
    void follow(int position);
    void showHighlight(int charIndex);
    // The first piece (note or rest) of the note made by the character at `c`, or nullptr.
    const sonvaro::typeset::Item* pieceAt(int c) const;

    QString score_;  // the newest text
    QString laidOutScore_;
    bool pending_ = false;
    QTimer debounce_;
    std::shared_ptr<sonvaro::typeset::ScoreLayout> layout_;
    std::vector<std::uint32_t> pieces_;  // the pieces' item indices, by character
    int windowBegin_ = 0, windowEnd_ = 0;
    bool whole_ = true;
    int focus_ = 0;  // where the lines of a long score are taken around
    LayoutWorker* worker_;
    TypesetPainter::Highlight highlight_;
    int cursorPosition_ = -1;
    int passageBegin_ = -1;
    int passageEnd_ = -1;
    bool playingStale_ = false;
    int pressedBegin_ = -1;  // the characters of the note a drag started on
    int pressedEnd_ = -1;
    double laidOutWidth_ = -1;
    bool textLinesStartSystems_ = false;
    sonvaro::song::SongFields songFields_;
    qint64 lastLayoutMicros_ = 0;
};
