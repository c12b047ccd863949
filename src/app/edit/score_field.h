#pragma once

#include <QPair>
#include <QPlainTextEdit>

// The score field: at least five lines tall, taller when the page has room. Its base offset is where the selection began (the cursor itself
// when nothing is selected), or -1 while the field has no cursor: after its text has been set
// and before the user places one, and again after a press outside the controls has taken the
// focus from it (moving on with Tab keeps it, so the keyboard can reach the buttons).
class ScoreField : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int kLines = 5;

    explicit ScoreField(QWidget* parent = nullptr);

    void setScore(const QString& text);
    int baseOffset() const;

    // Marks the characters [begin, end) as the note that sounds, and scrolls them into view
    // without moving the user's cursor; begin < 0 takes the mark away.
    void setSounding(int begin, int end);
    // The marked characters, or (-1, -1).
    QPair<int, int> sounding() const { return {soundingBegin_, soundingEnd_}; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitFiveLines();  // the least height: five lines

    bool hasCursor_ = false;
    int soundingBegin_ = -1;
    int soundingEnd_ = -1;
};
