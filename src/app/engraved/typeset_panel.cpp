/*
 * Ties a score field and the typeset view together in both directions. Text and cursor changes go
 * from the field to the view, while clicks and drags on notes come back as cursor moves and
 * selections in the field. follow makes these connections, and until it has set a field, refresh
 * lays nothing out.
 */
#include "engraved/typeset_panel.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "engraved/score_view.h"
#include "edit/score_field.h"

namespace {
constexpr int kPauseMs = 100;
}

TypesetPanel::TypesetPanel(QWidget* parent)
    : QScrollArea(parent), view_(new ScoreView(this)), pause_(new QTimer(this)) {
    pause_->setSingleShot(true);
    pause_->setInterval(kPauseMs);
    connect(pause_, &QTimer::timeout, this, &TypesetPanel::refresh);
    setObjectName(QStringLiteral("typesetPanel"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::NoFocus);
    setWidget(view_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TypesetPanel::follow(QPlainTextEdit* field, std::function<QString()> score) {
    field_ = field;
    score_ = std::move(score);
    connect(field, &QPlainTextEdit::textChanged, this, &TypesetPanel::textChanged);
    connect(field, &QPlainTextEdit::cursorPositionChanged, view_, [this] {
        auto* score = qobject_cast<ScoreField*>(field_);
        // A field that is not a ScoreField always reports its cursor; a ScoreField does so only
        // with a base offset of 0 or more, or while it has focus. Otherwise the view gets -1.
        const bool hasCursor = score == nullptr || score->baseOffset() >= 0 || field_->hasFocus();
        view_->setCursorPosition(hasCursor ? field_->textCursor().position() : -1);
    });
    connect(view_, &ScoreView::noteClicked, field, [this](int, int charEnd) {
        field_->setFocus(Qt::MouseFocusReason);
        QTextCursor cursor = field_->textCursor();
        // characterCount includes the final paragraph separator: a field holding 5 characters
        // counts 6, and its last valid position is 5.
        cursor.setPosition(qBound(0, charEnd, field_->document()->characterCount() - 1));
        field_->setTextCursor(cursor);
        field_->ensureCursorVisible();
    });
    // A drag across notes selects their characters: the passage that playing loops.
    connect(view_, &ScoreView::notesSelected, field, [this](int charBegin, int charEnd) {
        const int length = field_->document()->characterCount() - 1;
        QTextCursor cursor = field_->textCursor();
        cursor.setPosition(qBound(0, charBegin, length));
        cursor.setPosition(qBound(0, charEnd, length), QTextCursor::KeepAnchor);
        field_->setTextCursor(cursor);
    });
    refresh();
}

void TypesetPanel::textChanged() {
    if (field_->document()->characterCount() >= ScoreView::kBackgroundChars) {
        // Starting a running timer begins its interval anew, so refresh waits for 100 ms without a
        // change.
        pause_->start();
    } else {
        // Drops a pause left from when the text was longer, which would lay the score out a second
        // time.
        pause_->stop();
        view_->setScore(score());
    }
}

QString TypesetPanel::score() const { return score_ ? score_() : field_->toPlainText(); }

void TypesetPanel::refresh() {
    pause_->stop();
    if (field_) view_->setScoreNow(score());
}

// Neither depends on the score: the page's layout must not move when the score grows.
QSize TypesetPanel::sizeHint() const { return {480, 2 * kMinHeight}; }
QSize TypesetPanel::minimumSizeHint() const { return {200, kMinHeight}; }
