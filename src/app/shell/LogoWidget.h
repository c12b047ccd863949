#pragma once

#include <QWidget>

// The splash page: the logo fades in over 3 s, then the score editor replaces every page.
class LogoWidget : public QWidget {
    Q_OBJECT

public:
    explicit LogoWidget(QWidget* parent = nullptr);
};
