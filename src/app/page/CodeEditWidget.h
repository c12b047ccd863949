#pragma once

#include <QWidget>

// The score editor: the score field, the four actions (convert, play, preview the current line,
// share) and the notation help. Its actions hand over to the converter, the player client and
// the share action; any failure is told in a toast and a console line.
class CodeEditWidget : public QWidget {
    Q_OBJECT

public:
    explicit CodeEditWidget(QWidget* parent = nullptr);
};
