#pragma once

#include <QWidget>

struct AppContext;

// The score editor: the score field with its typeset view, the four actions (convert, play,
// preview the current line, share), the playback controls and the notation help. It only lays
// them out and wires them: the actions are EditorActions', the files ScoreFileActions', the
// working folders WorkingDirs'.
class CodeEditWidget : public QWidget {
    Q_OBJECT

public:
    explicit CodeEditWidget(AppContext& context, QWidget* parent = nullptr);
};
