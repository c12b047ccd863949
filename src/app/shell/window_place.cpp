#include "shell/window_place.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QWidget>

#include "util/app_settings.h"

namespace WindowPlace {

namespace {

const QString kKey = QStringLiteral("window/geometry");

class Keeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            if (auto* window = qobject_cast<QWidget*>(watched))
                AppSettings().setValue(kKey, window->saveGeometry());
        }
        return false;
    }
};

}  // namespace

bool restore(QWidget& window) {
    const QByteArray kept = AppSettings().value(kKey).toByteArray();
    if (kept.isEmpty() || !window.restoreGeometry(kept)) return false;
    // A screen unplugged since: Qt has moved the window onto one that is there; one that still
    // lies wholly outside every screen starts afresh.
    const QRect frame = window.frameGeometry();
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(frame)) return true;
    }
    return QGuiApplication::screens().isEmpty();
}

void keep(QWidget& window) { window.installEventFilter(new Keeper(&window)); }

}  // namespace WindowPlace
