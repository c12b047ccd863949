#pragma once

#include <QScrollArea>

#include <functional>
#include <optional>

class ScoreView;
class QPlainTextEdit;

// The typeset view in its own scroll area, at most a few systems tall, so that the page's
// buttons stay in reach under a long score. It follows a score field: its text (laid out again
// as the user types), its cursor (the note there is marked), and a click on a note puts the
// field's cursor after that note's characters.
class TypesetPanel : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int kMaxHeight = 260;

    explicit TypesetPanel(QWidget* parent = nullptr);

    ScoreView* view() const { return view_; }
    // `score` gives the text to lay out, the field's text as it converts (a CR LF file's carriage
    // returns are rests the field does not show); without it, the field's own text.
    void follow(QPlainTextEdit* field, std::function<QString()> score = {});
    // Lays the score out again now (after its line ends changed, say).
    void refresh();

    // Asks for a file and exports the score to it ("导出乐谱…"). Returns the toast to show, or
    // nothing when the user cancelled.
    std::optional<QString> exportScore(const QString& score, const QString& folder);

    QSize sizeHint() const override;

private:
    void fitHeight();

    ScoreView* view_;
    QString score() const;

    QPlainTextEdit* field_ = nullptr;
    std::function<QString()> score_;
};
