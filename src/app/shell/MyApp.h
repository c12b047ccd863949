#pragma once

#include <QWidget>

struct AppContext;
class Navigator;
class ToastOverlay;

// The root of the user interface: the page navigator with its route table ("LogoWidget",
// "CodeEditWidget"; a new page each time a route opens), the splash page as home, the toast
// overlay above every page, and the light theme. It hands the application's context (settings,
// services, start file) to the pages it builds. Qt's own texts (dialogs, context menus) are in
// Chinese once the first root is built (QtTranslation).
class MyApp : public QWidget {
    Q_OBJECT

public:
    static constexpr QRgb kPrimary = 0xFF2196F3;

    explicit MyApp(AppContext& context, QWidget* parent = nullptr);

    Navigator* navigator() const { return navigator_; }
    ToastOverlay* toastOverlay() const { return overlay_; }

    static QPalette lightTheme();

private:
    Navigator* navigator_;
    ToastOverlay* overlay_;
};
