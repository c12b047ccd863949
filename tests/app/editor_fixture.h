// The editor as the application shows it, for the Qt tests that drive its files, song fields and
// exports: each test gets its own context, folders (cache, support, settings, recovery copies) in
// a fresh temporary folder, a captured console, and on openEditor() the real window with the
// application's DesktopHost and the editor page, ready once its folders and title are.
//
// A test class derives from QObject first and from this second, calls setUpEditor() in init()
// and tearDownEditor() in cleanup(). Seams of the context (services, platform) are set between
// the two steps, before openEditor() makes the window.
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
    // `cacheName`: the cache folder's name in the temporary folder (one with a space shows that
    // paths are passed whole).
    void setUpEditor(const QString& cacheName = QStringLiteral("cache")) {
        context_ = freshContext();
        tmp_ = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp_->isValid());
        cacheName_ = cacheName;
        useFolders(*context_, cache(), path(QStringLiteral("support")));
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

    // Host::Phone: no desktop host loads plug-ins.
    enum class Host { Desktop, Phone };

    void openEditor(Host host = Host::Desktop) {
        app_ = std::make_unique<MyApp>(*context_);
        app_->resize(480, 820);
        if (host == Host::Desktop) host_ = std::make_unique<DesktopHost>(app_.get());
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
    QString cache() const { return path(cacheName_); }
    QString recoveryFolder() const { return path(QStringLiteral("recovery")); }

    std::unique_ptr<AppContext> context_ = freshContext();
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<ConsoleCapture> console_;
    std::unique_ptr<MyApp> app_;
    std::unique_ptr<DesktopHost> host_;
    ScoreField* field_ = nullptr;
    QString cacheName_;
};
