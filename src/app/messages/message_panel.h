#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QToolButton;

// A fault told so that it waits until read: the last one shows in a framed box with 关闭 until
// the user closes it, and 上条消息 (reopenButton(), for the top bar) shows it again. A
// "第 L 行第 C 列" in the text is a link: placeRequested(L, C) asks for that place in the score.
class MessagePanel : public QFrame {
    Q_OBJECT

public:
    explicit MessagePanel(QWidget* parent = nullptr);

    // Shows `text`, in place of the message before it.
    void tell(const QString& text);
    // The message shown or last shown (empty: none yet).
    QString text() const { return text_; }
    // The top bar's button that shows the last message again (enabled once there is one that
    // is not on show).
    QToolButton* reopenButton() const { return reopen_; }

    // `text` as rich text, its "第 L 行第 C 列" turned into links "place:L:C".
    static QString linked(const QString& text);

signals:
    void placeRequested(int line, int column);

private:
    void setOnShow(bool on);

    QString text_;
    QLabel* label_;
    QToolButton* reopen_;
};
