#include "edit/score_field.h"

#include <QEvent>
#include <QFocusEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

ScoreField::ScoreField(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("scoreField"));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A style sheet drops the inherited palette's text colour: the page's text style is restated.
    setStyleSheet(QStringLiteral(
        "QPlainTextEdit { color: #202020; background: #FFFFFF; border: 1px solid #BDBDBD; border-radius: 4px;"
        " selection-background-color: #90CAF9; selection-color: #202020; }"
        "QPlainTextEdit:focus { border: 1px solid #2196F3; }"));
    fitFiveLines();
}

void ScoreField::setScore(const QString& text) {
    setPlainText(text);
    hasCursor_ = hasFocus();
}

int ScoreField::baseOffset() const { return hasCursor_ ? textCursor().anchor() : -1; }

void ScoreField::setSounding(int begin, int end) {
    const int length = document()->characterCount() - 1;  // without the final paragraph mark
    if (begin < 0 || begin >= length) {
        soundingBegin_ = soundingEnd_ = -1;
        setExtraSelections({});
        return;
    }
    end = qBound(begin + 1, end, length);
    soundingBegin_ = begin;
    soundingEnd_ = end;
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(document());
    mark.cursor.setPosition(begin);
    mark.cursor.setPosition(end, QTextCursor::KeepAnchor);
    mark.format.setBackground(QColor(0xFF, 0xD5, 0x4F));
    setExtraSelections({mark});

    // Keep the note in view: scroll by whole lines, as the field does, only when it is outside.
    QTextCursor at(document());
    at.setPosition(begin);
    const QRect rect = cursorRect(at);
    if (viewport()->rect().contains(rect)) return;
    const QTextBlock block = at.block();
    const QTextLayout* layout = block.layout();
    const int lineInBlock =
        layout != nullptr ? qMax(0, layout->lineForTextPosition(begin - block.position()).lineNumber()) : 0;
    verticalScrollBar()->setValue(block.firstLineNumber() + lineInBlock - 1);
}

void ScoreField::focusInEvent(QFocusEvent* event) {
    hasCursor_ = true;
    QPlainTextEdit::focusInEvent(event);
}

void ScoreField::focusOutEvent(QFocusEvent* event) {
    // Switching windows, opening the context menu, tabbing to a button or a transport button
    // handing the keys to 暂停 (a shortcut's reason) keeps the cursor; losing the focus to the
    // page (a press on empty space) clears it and the selection.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
        reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason &&
        reason != Qt::ShortcutFocusReason) {
        hasCursor_ = false;
        QTextCursor cursor = textCursor();
        cursor.clearSelection();
        setTextCursor(cursor);
    }
    QPlainTextEdit::focusOutEvent(event);
}

void ScoreField::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitFiveLines();
}

void ScoreField::fitFiveLines() {
    // At least five lines tall; longer scores scroll inside the field.
    ensurePolished();  // the style sheet decides the frame width
    const QFontMetricsF metrics(font());
    const qreal line = qMax(metrics.height(), metrics.lineSpacing());
    const int margins = qCeil(2 * document()->documentMargin()) + 2 * frameWidth() + contentsMargins().top() +
                        contentsMargins().bottom();
    setMinimumHeight(qCeil(kLines * line) + margins + 2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}
