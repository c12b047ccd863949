/*
 * Asks about the store's orphaned copies one by one, newest first, in a modal box. Dropping a copy
 * deletes it and goes on to the next, putting it off leaves it on disk and goes on too, and
 * choosing to restore ends the walk whether or not the restore goes ahead.
 */
#include "file/recovery_offer.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "file/recovery_store.h"
#include "file/score_document.h"
#include "util/console.h"

void offerRecovery(RecoveryStore& store, ScoreDocument& document, QWidget* parent,
                   const std::function<bool()>& maybeSave) {
    for (const RecoveryStore::Copy& copy : store.orphans()) {
        const QString name =
            copy.path.isEmpty() ? ScoreDocument::untitledName() : QFileInfo(copy.path).fileName();
        QMessageBox box(
            QMessageBox::Question, QStringLiteral("Sonvaro"),
            QStringLiteral("Sonvaro 上次没有正常退出，曲谱「%1」有未保存的修改（%2）。要恢复吗？")
                .arg(name, copy.written.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
            QMessageBox::NoButton, parent);
        box.setObjectName(QStringLiteral("recoveryQuestion"));
        QPushButton* restoreButton = box.addButton(QStringLiteral("恢复"), QMessageBox::AcceptRole);
        QPushButton* dropButton = box.addButton(QStringLiteral("丢弃"), QMessageBox::DestructiveRole);
        QPushButton* laterButton = box.addButton(QStringLiteral("以后再说"), QMessageBox::RejectRole);
        box.setDefaultButton(restoreButton);
        // Escape or closing the box counts as later, so dismissing the question deletes nothing.
        box.setEscapeButton(laterButton);
        box.exec();
        if (box.clickedButton() == dropButton) {
            store.remove(copy);
        } else if (box.clickedButton() == restoreButton) {
            // A false answer leaves the open score as it is, and this copy stays on disk to be
            // offered again.
            if (!maybeSave()) return;
            document.restore(copy.path, copy.text, copy.byteOrderMark, copy.lineEnding, copy.fields);
            store.flush();  // this session's own copy first, then the old one may go
            store.remove(copy);
            Console::line(QStringLiteral("恢复 ") + copy.file);
            // One score per window: further copies wait for the next start.
            return;
        }
    }
}
