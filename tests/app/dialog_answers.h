#pragma once

// Answers for the modal dialogs (Qt's file dialog, message boxes) that the code under test opens
// and waits in: a timer finds the dialog once it is up and answers it as a user would.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Runs `answer` on the next modal dialog as soon as it is up (the code under test is blocked
// in the dialog's exec() meanwhile). Returns a flag that tells whether it ran.
inline std::shared_ptr<bool> answerNextDialog(std::function<void(QWidget* dialog)> answer) {
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, done] {
        if (done.use_count() == 1) {  // the test that waited for it has ended: answer nothing more
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        *done = true;
        answer(dialog);
    });
    timer->start();
    return done;
}

// Types `path` into Qt's file dialog and accepts it, once the dialog has settled (it fills in
// its suggested name while its folder loads).
inline std::shared_ptr<bool> chooseInFileDialog(const QString& path, bool confirmOverwrite = true) {
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, path, done, confirmOverwrite] {
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (files == nullptr || !files->isVisible()) return;
        if (!confirmOverwrite) files->setOption(QFileDialog::DontConfirmOverwrite);
        // Typed into the name field, as a user does: selectFile() leaves the field alone once it
        // has the focus, which it takes at some point while the dialog opens.
        if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            name->setText(path);
        } else {
            files->selectFile(path);
        }
        const QStringList selected = files->selectedFiles();  // with the default suffix, if any
        if (selected.size() != 1 || !selected.first().startsWith(path)) return;
        timer->stop();
        timer->deleteLater();
        *done = true;
        static_cast<QDialog*>(files)->accept();  // QFileDialog::accept, as the dialog's own button does
    });
    timer->start();
    return done;
}

inline std::shared_ptr<bool> pressInQuestion(const QString& button, QString* text = nullptr) {
    return answerNextDialog([button, text](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY2(box, qPrintable(dialog->metaObject()->className()));
        if (text) *text = box->text();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == button) {
                b->click();
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no button ") + button));
    });
}
