#pragma once

#include <QWidget>

class Navigator;
class ToastOverlay;

// The root of the user interface: the page navigator with its route table ("LogoWidget",
// "CodeEditWidget"; a new page each time a route opens), the splash page as home, the toast
// overlay above every page, and the light theme.
class MyApp : public QWidget {
    Q_OBJECT

public:
    static constexpr QRgb kPrimary = 0xFF2196F3;

    explicit MyApp(QWidget* parent = nullptr);

    Navigator* navigator() const { return navigator_; }
    ToastOverlay* toastOverlay() const { return overlay_; }

    static QPalette lightTheme();

private:
    Navigator* navigator_;
    ToastOverlay* overlay_;
};
