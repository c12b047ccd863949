#pragma once

#include <QScrollArea>
#include <QTimer>

#include <functional>
#include <optional>

class ScoreView;
class QPlainTextEdit;

// The typeset view in its own scroll area, which takes the height the page gives it (whatever
// the score's length), so that the page's buttons stay where they are under a long score. It follows a score field: its text (laid out again
// as the user types), its cursor (the note there is marked), and a click on a note puts the
// field's cursor after that note's characters.
class TypesetPanel : public QScrollArea {
    Q_OBJECT

public:
    // The least it shows: a row of notes with its header.
    static constexpr int kMinHeight = 120;

    explicit TypesetPanel(QWidget* parent = nullptr);

    ScoreView* view() const { return view_; }
    // `score` gives the text to lay out, the field's text as it converts (a CR LF file's carriage
    // returns are rests the field does not show); without it, the field's own text.
    void follow(QPlainTextEdit* field, std::function<QString()> score = {});
    // Lays the score out again now (after its line ends changed, say).
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    ScoreView* view_;
    QString score() const;
    // After a change of the field's text: a short score is laid out again at once, a long one
    // once the typing pauses (the text is not even read before that).
    void textChanged();

    QTimer* pause_;

    QPlainTextEdit* field_ = nullptr;
    std::function<QString()> score_;
};
