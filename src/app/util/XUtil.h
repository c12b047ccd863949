#pragma once

#include <QString>

class QWidget;

class XUtil {
public:
    XUtil() = delete;

    // Width of the screen the page sees, in logical pixels: on a desktop, the application window.
    static double getScreenWidget(const QWidget* context);

    // Shortest decimal text that reads back as the same double; whole values keep one
    // decimal zero ("1280.0").
    static QString doubleText(double value);
};
