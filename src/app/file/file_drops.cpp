/*
 * An event filter for other objects: drags and drops that carry a local file are consumed here,
 * and the rest go on to the watched object. droppedFile decides for both, so a drag is accepted by
 * the same test as its drop.
 */
#include "file/file_drops.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

FileDrops::FileDrops(Open open, QObject* parent) : QObject(parent), open_(std::move(open)) {}

QString FileDrops::droppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return url.toLocalFile();
    }
    return {};
}

bool FileDrops::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Drag-enter and drag-move events both derive from QDropEvent, so one cast serves the two
        // cases.
        auto* drag = static_cast<QDropEvent*>(event);
        if (droppedFile(drag->mimeData()).isEmpty()) break;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = droppedFile(drop->mimeData());
        if (path.isEmpty()) break;
        drop->acceptProposedAction();
        // Not inside the drop: the question about unsaved changes is a dialog of its own.
        QTimer::singleShot(0, this, [this, path] { open_(path); });
        return true;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}
