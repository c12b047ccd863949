/*
 * Assembles the root widget: it registers the resources and Qt's translation, sets the window's
 * title, palette and minimum size, then creates the navigator with a LogoWidget as first page and
 * the toast overlay beside it. The navigator's pageChanged signal is passed to the overlay.
 */
#include "shell/MyApp.h"

#include <QGuiApplication>
#include <QVBoxLayout>

#include "platform/app_context.h"
#include "widgets/navigator.h"
#include "shell/CodeEditWidget.h"
#include "shell/LogoWidget.h"
#include "util/qt_translation.h"
#include "widgets/toast_overlay.h"

static void initAssets() { Q_INIT_RESOURCE(resources); }

MyApp::MyApp(AppContext& context, QWidget* parent) : QWidget(parent) {
    // Before any page is built, because LogoState loads its picture from the resource path as soon
    // as it is constructed.
    initAssets();
    QtTranslation::install();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Sonvaro"));
    setWindowTitle(QStringLiteral("Sonvaro"));
    setPalette(lightTheme());
    setMinimumSize(360, 480);

    Navigator::RouteTable routes{
        {QStringLiteral("LogoWidget"), [] { return new LogoWidget; }},
        {QStringLiteral("CodeEditWidget"), [&context] { return new CodeEditWidget(context); }},
    };
    navigator_ = new Navigator(std::move(routes), new LogoWidget, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(navigator_);

    // Created after the navigator and left out of the layout, so it takes no room from the pages.
    overlay_ = new ToastOverlay(this);
    connect(navigator_, &Navigator::pageChanged, overlay_, &ToastOverlay::pageChanged);
}

// QColor(QRgb) ignores the alpha byte, so these colours are opaque. setColor() without a group
// sets active, inactive and disabled alike.
QPalette MyApp::lightTheme() {
    const QColor primary{QRgb(kPrimary)};
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(QRgb(0xFFFAFAFA)));
    palette.setColor(QPalette::WindowText, QColor(QRgb(0xFF202020)));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(QRgb(0xFFF5F5F5)));
    palette.setColor(QPalette::Text, QColor(QRgb(0xFF202020)));
    palette.setColor(QPalette::Button, QColor(QRgb(0xFFF5F5F5)));
    palette.setColor(QPalette::ButtonText, QColor(QRgb(0xFF202020)));
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, primary);
    palette.setColor(QPalette::ToolTipBase, QColor(QRgb(0xFF616161)));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(QRgb(0xFF9E9E9E)));
    return palette;
}
