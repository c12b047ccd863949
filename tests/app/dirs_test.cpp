// Preparing the working folders when the editor opens: the console lines, the folders, the
// example copy, and each kind of answer of the directory provider (a folder, none, an error).
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

#include "app_test_support.h"
#include "shell/CodeEditWidget.h"
#include "widgets/toast_overlay.h"

namespace {
// Opens the real editor page on an AppContext whose directory providers a test may replace, and
// checks what the preparation leaves behind: console lines, the folders in config, the folders on
// disk and example.mid. Each test sets its providers and starts the ConsoleCapture before it
// creates an Editor, then waits with the QTRY macros, because the work may finish after the
// constructor has returned. The failing cases also check how far the preparation got and that a
// click on the page is still answered.
QByteArray exampleAsset() { return fileBytes(QStringLiteral(SONVARO_SOURCE_DIR "/assets/example.mid")); }

// The editor page inside a root with a toast overlay, as the application shows it.
struct Editor {
    QWidget root;
    // The context is passed on by reference; the preparation writes its config, which the tests
    // read back afterwards, so it has to outlive the Editor.
    explicit Editor(AppContext& context) {
        auto* layout = new QVBoxLayout(&root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new CodeEditWidget(context));
        new ToastOverlay(&root);
        root.resize(480, 820);
        root.show();
    }
};
}  // namespace

class DirsTest : public QObject {
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at separate test locations. Without it, the first test would
    // recursively delete the user's own cache and data folders on systems other than Windows.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();

    void realProviderLinesFoldersAndExample();
    void externalStorageWhenThePlatformHasOne();
    void existingFoldersKeptAndExampleReplaced();
    void externalStorageErrorStopsAfterTheCacheFolder();
    void noTemporaryFolderLeavesTheEditorUsable();

private:
    std::unique_ptr<AppContext> context_ = freshContext();
    std::unique_ptr<QTemporaryDir> tmp_;
};

// Runs before each test, so providers replaced by one test do not reach the next. Assigning a new
// QTemporaryDir also deletes the previous one with its contents.
void DirsTest::init() {
    context_ = freshContext();
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
}

void DirsTest::realProviderLinesFoldersAndExample() {
#ifdef Q_OS_WIN
    // Windows: the user's own %TEMP% and Documents folders (under Wine: those of the test's prefix).
    const QString temp = QDir::tempPath();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An example left by an earlier run would satisfy the wait below before anything had been
    // copied.
    QFile::remove(temp + QStringLiteral("/example.mid"));
    ConsoleCapture console;
    Editor editor(*context_);
    QTRY_VERIFY(QFile::exists(temp + QStringLiteral("/example.mid")));
    const QStringList lines = console.lines();
    // value() gives an empty string for a line that was not printed, so a missing line fails the
    // comparison instead of reading past the end of the list.
    QCOMPARE(lines.value(0), QStringLiteral("externalCacheDirectories Directory: '%1'").arg(temp));
    QCOMPARE(lines.value(1), QStringLiteral("docDir Directory: '%1'").arg(documents));
    QCOMPARE(context_->config.cacheDir->path(), temp);
    QCOMPARE(context_->config.docDir->path(), documents);
    QVERIFY(QDir(documents).exists());
    QCOMPARE(fileBytes(temp + QStringLiteral("/example.mid")), exampleAsset());
#else
    // The real QStandardPaths (in its test mode): the user's cache folder, not the shared /tmp.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Both folders have to be gone first: the checks below on existence and permissions are about
    // folders this run creates.
    QDir(cache).removeRecursively();
    QDir(support).removeRecursively();
    QVERIFY(!cache.startsWith(QDir::tempPath()));

    ConsoleCapture console;
    Editor editor(*context_);
    QTRY_VERIFY(QFile::exists(cache + QStringLiteral("/example.mid")));
    const QStringList lines = console.lines();
    QCOMPARE(lines.value(0), QStringLiteral("externalCacheDirectories Directory: '%1'").arg(cache));
    QCOMPARE(lines.value(1),
             QStringLiteral("docDir Directory: '%1'").arg(support));  // no external storage here
    QCOMPARE(context_->config.cacheDir->path(), cache);
    QCOMPARE(context_->config.docDir->path(), support);
    QVERIFY(QDir(support).exists());
    // Folders we create are the user's alone.
    QCOMPARE(QFile::permissions(cache) &
                 (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    const QByteArray asset = exampleAsset();
    // With an empty asset, an equally empty copy would pass the comparison below.
    QVERIFY(asset.size() > 14);
    QCOMPARE(fileBytes(cache + QStringLiteral("/example.mid")), asset);
#endif
}

void DirsTest::externalStorageWhenThePlatformHasOne() {
#ifdef Q_OS_WIN
    QSKIP("Windows keeps the documents in the user's Documents folder whatever storage there is");
#endif
    const QString cache = tmp_->path() + QStringLiteral("/cache");
    const QString external = tmp_->path() + QStringLiteral("/external");
    context_->services.temporaryDirectory = [cache] { return QDir(cache); };
    context_->services.externalStorageDirectory = [external] { return std::optional<QDir>(QDir(external)); };
    // Throws if it is consulted: once external storage gives a folder, the support folder must not
    // be asked for.
    context_->services.applicationSupportDirectory = []() -> QDir { throw std::logic_error("not asked"); };
    ConsoleCapture console;
    Editor editor(*context_);
    QTRY_VERIFY(QFile::exists(cache + QStringLiteral("/example.mid")));
    QCOMPARE(context_->config.docDir->path(), external);
    QVERIFY(QDir(external).exists());
    QVERIFY(console.has(QStringLiteral("docDir Directory: '%1'").arg(external)));
}

void DirsTest::existingFoldersKeptAndExampleReplaced() {
    const QString cache = tmp_->path() + QStringLiteral("/cache");
    QVERIFY(QDir().mkpath(cache));
    // Group rights are set on purpose. A folder the editor creates itself has none, so their
    // survival shows that an existing folder's permissions were not tightened.
    QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    QFile old(cache + QStringLiteral("/example.mid"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(5000, 'x'));  // longer than the asset: the copy must not keep a tail
    old.close();
    // An unrelated file, to show that replacing the example does not empty the folder.
    QFile other(cache + QStringLiteral("/keep.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    context_->services.temporaryDirectory = [cache] { return QDir(cache); };
    const QString support = tmp_->path() + QStringLiteral("/support");
    context_->services.applicationSupportDirectory = [support] { return QDir(support); };
    Editor editor(*context_);
    // Waits for the content, not for the file: the old example.mid is already there, so a test for
    // existence would succeed before the copy.
    QTRY_COMPARE(fileBytes(cache + QStringLiteral("/example.mid")), exampleAsset());
    QVERIFY(QFile::exists(cache + QStringLiteral("/keep.txt")));
    QVERIFY(QFile::permissions(cache) & QFileDevice::ReadGroup);  // an existing folder is left as it is
}

void DirsTest::externalStorageErrorStopsAfterTheCacheFolder() {
    const QString cache = tmp_->path() + QStringLiteral("/cache");
    context_->services.temporaryDirectory = [cache] { return QDir(cache); };
    // An error is a different answer from an empty optional: empty means there is no such storage
    // and leads to another folder, while a throw ends the preparation.
    context_->services.externalStorageDirectory = []() -> std::optional<QDir> {
        throw platform::ServiceError("storage provider unavailable");
    };
    // Where Windows asks for the documents folder instead.
    context_->services.applicationDocumentsDirectory = []() -> QDir {
        throw platform::ServiceError("storage provider unavailable");
    };
    ConsoleCapture console;
    Editor editor(*context_);
    // The index is -1 when no line starts with the prefix, so this waits until the failure has
    // been reported.
    QTRY_VERIFY(console.indexStartingWith(QStringLiteral("工作目录准备失败 ")) >= 0);
    QVERIFY(console.has(QStringLiteral("工作目录准备失败 storage provider unavailable")));
    QCOMPARE(console.lines().value(0), QStringLiteral("externalCacheDirectories Directory: '%1'").arg(cache));
    QCOMPARE(console.indexStartingWith(QStringLiteral("docDir ")), -1);
    // The cache folder was asked for, printed and stored before the second provider threw, so it
    // stays in config although nothing was created on disk. The folder is made only after both
    // providers have answered.
    QVERIFY(context_->config.cacheDir.has_value());
    QVERIFY(!context_->config.docDir.has_value());
    QVERIFY(!QDir(cache).exists());  // nothing created, nothing copied
    QVERIFY(toastTexts(&editor.root).value(0).startsWith(QStringLiteral("工作目录准备失败：")));

    // Once the folder exists the editor's actions work.
    QVERIFY(QDir().mkpath(cache));
    QTest::mouseClick(buttonLabelled(&editor.root, QStringLiteral("转换")), Qt::LeftButton);
    QVERIFY(QFile::exists(cache + QStringLiteral("/output.mid")));
}

void DirsTest::noTemporaryFolderLeavesTheEditorUsable() {
    context_->services.temporaryDirectory = []() -> QDir {
        throw platform::ServiceError("no temporary folder");
    };
    ConsoleCapture console;
    Editor editor(*context_);
    QTRY_VERIFY(console.has(QStringLiteral("工作目录准备失败 no temporary folder")));
    // The first provider already failed, so not even the cache line is printed.
    QCOMPARE(console.indexStartingWith(QStringLiteral("externalCacheDirectories ")), -1);
    QVERIFY(!context_->config.cacheDir.has_value());
    // Without a cache folder the conversion has nowhere to write; it has to end in a console line
    // and a toast, not in a read of the empty optional.
    QTest::mouseClick(buttonLabelled(&editor.root, QStringLiteral("转换")), Qt::LeftButton);
    QVERIFY(console.indexStartingWith(QStringLiteral("转换失败 ")) >= 0);
    // last() because the toast about the failed preparation may still be showing before this one.
    QVERIFY(toastTexts(&editor.root).last().startsWith(QStringLiteral("转换失败：")));
}

QTEST_MAIN(DirsTest)
#include "dirs_test.moc"
