#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QMimeData;

// Opens a file dropped on the objects it watches (the window, the score field's viewport): a
// drag that carries a local file is accepted, its drop opens the first such file once the drop
// has ended (the question about unsaved changes is a dialog of its own). Other drags, text
// among them, pass on to the object.
class FileDrops : public QObject {
    Q_OBJECT

public:
    using Open = std::function<void(const QString& path)>;

    explicit FileDrops(Open open, QObject* parent = nullptr);

    // The first local file among dropped URLs, or an empty string.
    static QString droppedFile(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Open open_;
};
