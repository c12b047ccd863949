// The editor as the application shows it, for the Qt tests that drive its files, song fields and
// exports: each test gets its own context, folders (cache, support, settings, recovery copies) in
// a fresh temporary folder, a captured console, and on openEditor() the real window with the
// application's DesktopHost and the editor page, ready once its folders and title are.
//
// A test class derives from QObject first and from this second, calls setUpEditor() in init()
// and tearDownEditor() in cleanup().
#pragma once

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app_test_support.h"
#include "edit/score_field.h"
#include "export/score_exports.h"
#include "file/recovery_store.h"
#include "file/score_document.h"
#include "file/score_file_actions.h"
#include "play/desktop_host.h"
#include "shell/CodeEditWidget.h"
#include "shell/MyApp.h"
#include "util/app_settings.h"
#include "widgets/navigator.h"

class EditorFixture {
protected:
    void setUpEditor() {
        context_ = freshContext();
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        useFolders(*context_, path(QStringLiteral("cache")), path(QStringLiteral("support")));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path(QStringLiteral("settings")));
        AppSettings().clear();
        RecoveryStore::setDefaultFolder(recoveryFolder());
        console_ = std::make_unique<ConsoleCapture>();
    }

    // The host before the window it watches; the recovery folder back to the default.
    void tearDownEditor() {
        host_.reset();
        app_.reset();
        console_.reset();
        RecoveryStore::setDefaultFolder({});
        tmp_.reset();
    }

    void openEditor() {
        app_ = std::make_unique<MyApp>(*context_);
        app_->resize(480, 820);
        host_ = std::make_unique<DesktopHost>(app_.get());
        app_->navigator()->pushNamedAndRemoveAll(QStringLiteral("CodeEditWidget"));
        app_->show();
        QVERIFY(QTest::qWaitForWindowExposed(app_.get()));
        field_ = app_->findChild<ScoreField*>();
        QVERIFY(field_);
        QTRY_VERIFY(context_->config.cacheDir.has_value());
        QTRY_VERIFY(app_->windowTitle().endsWith(QStringLiteral("[*]")));
    }

    ScoreFileActions* actions() const {
        return app_->findChild<CodeEditWidget*>()->findChild<ScoreFileActions*>();
    }
    ScoreExports* exports() const { return app_->findChild<CodeEditWidget*>()->findChild<ScoreExports*>(); }
    ScoreDocument* document() const { return actions()->document(); }
    QString path(const QString& name) const { return tmp_->filePath(name); }
    QString recoveryFolder() const { return path(QStringLiteral("recovery")); }

    std::unique_ptr<AppContext> context_ = freshContext();
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<ConsoleCapture> console_;
    std::unique_ptr<MyApp> app_;
    std::unique_ptr<DesktopHost> host_;
    ScoreField* field_ = nullptr;
};
