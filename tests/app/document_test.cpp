// The open score's state on its own: reading files (UTF-8, byte-order mark, CR LF, what is
// refused), byte-exact saving, the modified flag, and the recovery copies. Real files in a
// temporary folder; the text lives in a plain QTextDocument as in the editor field.
#include <QDir>
#include <QFile>
#include <QPlainTextDocumentLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include "app_test_support.h"
#include "file/recovery_store.h"
#include "file/score_document.h"
#include "tool/score_file.h"

// Drives ScoreDocument and RecoveryStore without a window: tests write raw bytes to files, edit
// the text through cursors, and read the results back from disk and from the document. Bytes go
// through open into the QTextDocument, from there into the text that ScoreDocument keeps for
// conversions, and out again through save, saveAs or a recovery copy. init builds folder, text and
// document in that order and cleanup takes them down in reverse, because the document works on a
// text it does not own.
Q_DECLARE_METATYPE(sonvaro::LineEnding)

namespace {
// The checks in here return only from this helper: after a failure the test is marked as failed
// but its body carries on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Appends at the end through a cursor, so the change goes on the undo stack as typing does and
// undo() can take it back.
void type(QTextDocument* text, const QString& what) {
    QTextCursor cursor(text);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(what);
}
}  // namespace

class DocumentTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opens_data();
    void opens();
    void refusesWhatItCannotOpen_data();
    void refusesWhatItCannotOpen();
    void saveAsAndSaveRoundTrips_data();
    void saveAsAndSaveRoundTrips();
    void typedLineFeedsFollowTheFilesLineEnds();
    void failedSaveKeepsTheTextAndTheMark();
    void savingKeepsModeAndFollowsLinks();
    void modifiedFlagFollowsTheText();

    void recoveryCopyFollowsTyping();
    void orphansAreCopiesWithoutALiveSession();
    void textFollowsEveryEdit_data();
    void textFollowsEveryEdit();
    void longScoreGoesInInSlices();

private:
    // Names a file in the current test's folder, so it is usable only between init and cleanup.
    QString path(const QString& name) const { return tmp_->filePath(name); }

    // Declared in the order they depend on each other, so plain destruction would also take the
    // document down before its text.
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<QTextDocument> text_;
    std::unique_ptr<ScoreDocument> document_;
};

void DocumentTest::init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    text_ = std::make_unique<QTextDocument>();
    text_->setDocumentLayout(new QPlainTextDocumentLayout(text_.get()));
    // These 14 characters are the start of every test: 6 for the first line with its line feed and
    // 8 for the second. The rows of textFollowsEveryEdit count their positions in them. The text
    // is set before the ScoreDocument exists, so it counts as unchanged.
    text_->setPlainText(QStringLiteral("[p:1]\n1155665\n"));
    document_ = std::make_unique<ScoreDocument>(text_.get());
}

void DocumentTest::cleanup() {
    document_.reset();
    text_.reset();
    tmp_.reset();
}

void DocumentTest::opens_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("byteOrderMark");
    // An enum can be a test column and be read with QFETCH because it is declared as a metatype
    // above.
    QTest::addColumn<sonvaro::LineEnding>("ending");
    QTest::addColumn<bool>("exact");  // shown as it is: unchanged, and saving gives the same bytes
    const auto lf = sonvaro::LineEnding::Lf, crlf = sonvaro::LineEnding::CrLf;
    QTest::newRow("UTF-8") << QByteArray("[p:1]\n1 2 \xE4\xBD\xA0\n") << QStringLiteral("[p:1]\n1 2 你\n")
                           << false << lf << true;
    QTest::newRow("empty") << QByteArray() << QString() << false << lf << true;
    QTest::newRow("no final line feed")
        << QByteArray("12\n34") << QStringLiteral("12\n34") << false << lf << true;
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, "\xBF1" would be a single escape. The mark is not shown in the text, only
    // remembered in the flag.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "1 2\n")
                                     << QStringLiteral("1 2\n") << true << lf << true;
    // Each CR LF pair is shown as one line feed; the file's line end is remembered, so that saving
    // can put the carriage returns back.
    QTest::newRow("CRLF") << QByteArray("[p:1]\r\n12\r\n") << QStringLiteral("[p:1]\n12\n") << false << crlf
                          << true;
    QTest::newRow("mark and CRLF") << QByteArray("\xEF\xBB\xBF"
                                                 "1\r\n\r\n2")
                                   << QStringLiteral("1\n\n2") << true << crlf << true;
    // The emoji is four bytes in the file and a surrogate pair in the QString. \U takes exactly
    // eight digits, so the 2 after 0001F600 is a character of its own.
    QTest::newRow("outside the BMP") << QByteArray("1\xF0\x9F\x98\x80"
                                                   "2")
                                     << QStringLiteral("1\U0001F6002") << false << lf << true;
    // What the field cannot hold as it is: opened as shown, and counted as changed.
    QTest::newRow("mixed line ends") << QByteArray("1\r\n2\n") << QStringLiteral("1\n2\n") << false << lf
                                     << false;
    // The field shows a line break, which saving would write as a line feed where the file has a
    // carriage return, so the bytes would differ.
    QTest::newRow("lone carriage return")
        << QByteArray("1\r2") << QStringLiteral("1\n2") << false << lf << false;
    // QTextDocument::toPlainText() turns a no-break space into an ordinary one, so the two bytes
    // C2 A0 would be saved as a single 20.
    QTest::newRow("no-break space") << QByteArray("1\xC2\xA0"
                                                  "2")
                                    << QStringLiteral("1 2") << false << lf << false;
}

void DocumentTest::opens() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(bool, byteOrderMark);
    QFETCH(sonvaro::LineEnding, ending);
    QFETCH(bool, exact);
    const QString file = path(QStringLiteral("score.sonvaro"));
    writeBytes(file, bytes);
    QSignalSpy pathChanged(document_.get(), &ScoreDocument::pathChanged);

    // open() returns an empty note when the text is shown exactly as it is in the file, and a
    // message when something had to be changed.
    const QString note = document_->open(file);
    QCOMPARE(text_->toPlainText(), shown);
    QCOMPARE(document_->path(), file);
    QCOMPARE(document_->displayName(), QStringLiteral("score.sonvaro"));
    QCOMPARE(pathChanged.count(), 1);
    QCOMPARE(document_->hasByteOrderMark(), byteOrderMark);
    QCOMPARE(document_->lineEnding(), ending);
    // A text that was altered on opening counts as modified at once, since saving it would change
    // the file.
    QCOMPARE(document_->isModified(), !exact);
    QCOMPARE(note.isEmpty(), exact);
    if (exact) {
        // The converter reads what sonvaro-cli convert reads from the same file.
        const std::u16string cli =
            sonvaro::decodeScoreFile(std::string_view(bytes.constData(), bytes.size())).score;
        QCOMPARE(document_->conversionText(), QString::fromStdU16String(cli));
        // The bytes a save would write. In the row with only a mark, the field holds 4 characters
        // and the file 7 bytes, so the mark has to come back.
        QCOMPARE(document_->fileBytes(), bytes);
    }
}

void DocumentTest::refusesWhatItCannotOpen_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // Bytes are counted from 1. E9 announces a three-byte sequence, but the "3" after it cannot
    // continue one, so the invalid byte is the third.
    QTest::newRow("not UTF-8")
        << QStringLiteral("latin1.txt")
        << QStringLiteral("无法打开「latin1.txt」：它不是 UTF-8 编码的文本（第 3 个字节无效），没有打开");
    // The mark counts as well: three bytes for it, one for "1", and FF is the fifth.
    QTest::newRow("not UTF-8 after a mark")
        << QStringLiteral("marked.txt")
        << QStringLiteral("无法打开「marked.txt」：它不是 UTF-8 编码的文本（第 5 个字节无效），没有打开");
    QTest::newRow("missing") << QStringLiteral("missing.txt")
                             << QStringLiteral("无法打开「missing.txt」：文件不存在");
    QTest::newRow("folder") << QStringLiteral("folder")
                            << QStringLiteral("无法打开「folder」：这不是一个普通文件");
#ifndef Q_OS_WIN
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so it
    // has to be refused by its file type before it is read.
    QTest::newRow("FIFO") << QStringLiteral("fifo") << QStringLiteral("无法打开「fifo」：这不是一个普通文件");
#endif
    QTest::newRow("too large") << QStringLiteral("huge.txt")
                               << QStringLiteral("无法打开「huge.txt」：文件太大（曲谱最多 16 MB）");
}

void DocumentTest::refusesWhatItCannotOpen() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    // All the files are made for every row; only missing.txt is left out.
    writeBytes(path(QStringLiteral("latin1.txt")), QByteArray("12\xE9"
                                                              "3"));
    writeBytes(path(QStringLiteral("marked.txt")), QByteArray("\xEF\xBB\xBF"
                                                              "1\xFF"));
    QVERIFY(QDir(tmp_->path()).mkdir(QStringLiteral("folder")));
#ifndef Q_OS_WIN
    QCOMPARE(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0600), 0);
#endif
    {
        QFile huge(path(QStringLiteral("huge.txt")));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // One byte over the limit, the smallest size that has to be refused.
        QVERIFY(huge.resize(ScoreDocument::kMaxFileBytes + 1));  // sparse: no 16 MB written
    }
    const QString before = text_->toPlainText();
    // Leaves unsaved typing in the field, so that the checks below can show a refused file does
    // not cost it.
    type(text_.get(), QStringLiteral("3"));

    // Only ScoreFileError is caught: an exception of another type escapes and fails the test. Its
    // text is compared whole.
    try {
        document_->open(path(name));
        QFAIL("opened");
    } catch (const ScoreFileError& error) {
        QCOMPARE(QString::fromStdString(error.what()), message);
    }
    // Nothing of the typed text is touched or lost.
    QCOMPARE(text_->toPlainText(), before + QStringLiteral("3"));
    QVERIFY(document_->isModified());
    // The refused file must not become the current one either, or a later save would overwrite it.
    QVERIFY(document_->path().isEmpty());
}

void DocumentTest::saveAsAndSaveRoundTrips_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("UTF-8") << QByteArray("[p:1]\n1155665 4433221\n\xE4\xBD\xA0\n");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "1 2\n");
    QTest::newRow("CRLF") << QByteArray("[p:1]\r\n12\r\n");
    // The last line has no line end, and saving must not add one.
    QTest::newRow("mark and CRLF, no final line end") << QByteArray("\xEF\xBB\xBF"
                                                                    "1\r\n2");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only line feeds") << QByteArray("\n\n\n");
}

void DocumentTest::saveAsAndSaveRoundTrips() {
    QFETCH(QByteArray, bytes);
    const QString original = path(QStringLiteral("original.txt"));
    writeBytes(original, bytes);
    // The empty note is a precondition here: only a file that is shown exactly can be expected to
    // come back byte for byte.
    QVERIFY(document_->open(original).isEmpty());

    const QString copy = path(QStringLiteral("copy.sonvaro"));
    // From here on the copy is the document's file: the later save() writes there, and the
    // original keeps its bytes.
    document_->saveAs(copy);
    QCOMPARE(fileBytes(copy), bytes);
    QCOMPARE(document_->path(), copy);
    QVERIFY(!document_->isModified());

    // Saving in place after a change and its undo gives the same bytes again.
    type(text_.get(), QStringLiteral("5"));
    QVERIFY(document_->isModified());
    text_->undo();
    document_->save();
    QCOMPARE(fileBytes(copy), bytes);
    QCOMPARE(fileBytes(original), bytes);
    // Just the original and the copy may be left. Hidden files are listed too, as a temporary file
    // could have a name starting with a dot.
    QCOMPARE(QDir(tmp_->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary file left
}

void DocumentTest::typedLineFeedsFollowTheFilesLineEnds() {
    const QString crlf = path(QStringLiteral("windows.txt"));
    writeBytes(crlf, QByteArray("1\r\n2"));
    document_->open(crlf);
    type(text_.get(), QStringLiteral("\n3\n"));
    // The field holds "1\n2\n3\n", and each line feed goes out as CR LF, the typed ones included.
    // The converter therefore reads the same line ends that the save below writes.
    QCOMPARE(document_->conversionText(), QStringLiteral("1\r\n2\r\n3\r\n"));
    document_->save();
    QCOMPARE(fileBytes(crlf), QByteArray("1\r\n2\r\n3\r\n"));

    const QString lf = path(QStringLiteral("unix.txt"));
    writeBytes(lf, QByteArray("1"));
    // The same document opens a second file, so the CR LF of the first must not carry over. A file
    // without a line end counts as LF: the typed "\n\n2" is saved as it is.
    document_->open(lf);
    type(text_.get(), QStringLiteral("\n\n2"));
    document_->save();
    QCOMPARE(fileBytes(lf), QByteArray("1\n\n2"));
}

void DocumentTest::failedSaveKeepsTheTextAndTheMark() {
    type(text_.get(), QStringLiteral("7"));
    const QString text = text_->toPlainText();
    // The folder does not exist and saving does not create it. The message names only the last
    // part of the path; the reason after the colon is left out of the comparison.
    const QString target = path(QStringLiteral("no such folder/score.sonvaro"));
    try {
        document_->saveAs(target);
        QFAIL("saved");
    } catch (const ScoreFileError& error) {
        QVERIFY2(
            QString::fromStdString(error.what()).startsWith(QStringLiteral("无法保存「score.sonvaro」：")),
            error.what());
    }
    QCOMPARE(text_->toPlainText(), text);
    QVERIFY(document_->isModified());
    // A failed saveAs must not take over the target as the document's file: the text still has no
    // file, as the save() below confirms.
    QVERIFY(document_->path().isEmpty());
    QVERIFY_THROWS_EXCEPTION(ScoreFileError, document_->save());  // no file name yet
}

void DocumentTest::savingKeepsModeAndFollowsLinks() {
#ifdef Q_OS_WIN
    QSKIP("POSIX modes and symbolic links");
#else
    const QString target = path(QStringLiteral("private.sonvaro"));
    writeBytes(target, QByteArray("1\n"));
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    const QString link = path(QStringLiteral("link.sonvaro"));
    QVERIFY(QFile::link(target, link));

    // Opened through the link on purpose. A save that put a new file in place of the given name
    // would turn the link into a regular file and leave the target with its old text.
    document_->open(link);
    type(text_.get(), QStringLiteral("2"));
    document_->save();
    QVERIFY(QFileInfo(link).isSymLink());             // the link stays a link ...
    QCOMPARE(fileBytes(target), QByteArray("1\n2"));  // ... and the file it names gets the text
    // The keyword struct is needed, because stat is also the name of the function called below.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    // The mask drops the file type bits from st_mode, and the cast gives both sides of QCOMPARE
    // the same type.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
#endif
}

void DocumentTest::modifiedFlagFollowsTheText() {
    // The spy starts after the document has been set up, so it counts only the two changes made
    // here: one to modified, and one back when undo reaches the unchanged text.
    QSignalSpy changes(document_.get(), &ScoreDocument::modificationChanged);
    QVERIFY(!document_->isModified());  // the text it started with counts as unchanged
    type(text_.get(), QStringLiteral("1"));
    QVERIFY(document_->isModified());
    text_->undo();
    QVERIFY(!document_->isModified());
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
}

void DocumentTest::recoveryCopyFollowsTyping() {
    const QString folder = path(QStringLiteral("recovery"));
    auto store = std::make_unique<RecoveryStore>(document_.get(), folder);
    QVERIFY(!store->copyPath().isEmpty());
#ifndef Q_OS_WIN  // there the per-user AppData folder's rights keep others out; Qt shows no ACLs
    QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
#endif

    const QString file = path(QStringLiteral("song.txt"));
    writeBytes(file, QByteArray("\xEF\xBB\xBF"
                                "1\r\n"));
    document_->open(file);
    // Waits longer than the delay, so that a write started by loading the file would have happened
    // by now.
    QTest::qWait(RecoveryStore::kDelayMs + 200);
    QVERIFY(!QFile::exists(store->copyPath()));  // nothing unsaved, nothing kept

    type(text_.get(), QStringLiteral("2"));
    // The event loop has not run since the typing, so a delayed write cannot have taken place yet.
    QVERIFY(!QFile::exists(store->copyPath()));  // not at every keystroke ...
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(store->copyPath()),
                             RecoveryStore::kDelayMs * 4);  // ... but soon after
    // decode() gives an empty optional for bytes it cannot read, so the result is checked before
    // it is used.
    const std::optional<RecoveryStore::Copy> copy = RecoveryStore::decode(fileBytes(store->copyPath()));
    QVERIFY(copy);
    // The copy holds the text as the field shows it, with plain line feeds. The mark and the CR LF
    // are stored beside it, so a restored text can still be saved in the file's own form.
    QCOMPARE(copy->text, QStringLiteral("1\n2"));
    QCOMPARE(copy->path, file);
    QVERIFY(copy->byteOrderMark);
    QCOMPARE(copy->lineEnding, sonvaro::LineEnding::CrLf);
    QVERIFY(qAbs(copy->written.secsTo(QDateTime::currentDateTimeUtc())) < 60);

    document_->save();  // saved: the copy has done its job
    QVERIFY(!QFile::exists(store->copyPath()));

    type(text_.get(), QStringLiteral("3"));
    // Writes the pending copy at once, without waiting for the delay.
    store->flush();
    QVERIFY(QFile::exists(store->copyPath()));
    const QString copyPath = store->copyPath();
    store.reset();  // an orderly end takes the copy and the lock away
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    Q_UNUSED(copyPath);
}

void DocumentTest::orphansAreCopiesWithoutALiveSession() {
    const QString folder = path(QStringLiteral("recovery"));
    // This store stays alive through the whole test and stands for another window that is still
    // open.
    RecoveryStore live(document_.get(), folder);
    type(text_.get(), QStringLiteral("1"));
    live.flush();
    QVERIFY(QFile::exists(live.copyPath()));

    // Two copies a crashed session left behind (no lock file), one that is not ours.
    RecoveryStore::Copy older{
        {},    path(QStringLiteral("a.txt")), QStringLiteral("older"),
        false, sonvaro::LineEnding::Lf,       QDateTime::currentDateTimeUtc().addSecs(-3600)};
    // The fields go in by position: file, path, text, mark, line end and time written. The path is
    // empty, as for a text that was never saved under a name.
    RecoveryStore::Copy newer{{},
                              QString(),
                              QStringLiteral("newer"),
                              true,
                              sonvaro::LineEnding::CrLf,
                              QDateTime::currentDateTimeUtc().addSecs(-60)};
    // The older copy gets the name that sorts first, so listing the folder by name would give the
    // wrong order; the time inside the copy has to decide.
    writeBytes(QDir(folder).filePath(QStringLiteral("crashed-1.json")), RecoveryStore::encode(older));
    writeBytes(QDir(folder).filePath(QStringLiteral("crashed-2.json")), RecoveryStore::encode(newer));
    // JSON that breaks off in the middle. It has to be passed over without hiding the readable
    // copies.
    writeBytes(QDir(folder).filePath(QStringLiteral("garbage.json")), QByteArray("{\"format\": 99"));

    // Seen from another window: the live session's copy is not offered, the dead ones are,
    // newest first.
    QTextDocument otherText;
    otherText.setDocumentLayout(new QPlainTextDocumentLayout(&otherText));
    ScoreDocument other(&otherText);
    RecoveryStore second(&other, folder);
    const std::vector<RecoveryStore::Copy> orphans = second.orphans();
    // The folder holds four copies: the live one, the two crashed ones and the garbage. Only the
    // crashed ones are offered.
    QCOMPARE(orphans.size(), std::size_t(2));
    QCOMPARE(orphans[0].text, QStringLiteral("newer"));
    QVERIFY(orphans[0].byteOrderMark);
    QCOMPARE(orphans[0].lineEnding, sonvaro::LineEnding::CrLf);
    QCOMPARE(orphans[1].text, QStringLiteral("older"));
    QCOMPARE(orphans[1].path, path(QStringLiteral("a.txt")));

    // Removes the file of this one copy; the live session's must survive, as its window still
    // relies on it.
    second.remove(orphans[1]);
    QVERIFY(!QFile::exists(orphans[1].file));
    QVERIFY(QFile::exists(live.copyPath()));
}

// The document's own copy of the text (what every conversion reads) is the field's text after
// any kind of edit.
void DocumentTest::textFollowsEveryEdit_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("inserted");
    // Position 7 lies between the two 1s of the second line, whose digits start at 6.
    QTest::newRow("a key") << 7 << 0 << QStringLiteral("5");
    // Selects the character from 7 to 8, the second 1, and puts nothing in its place.
    QTest::newRow("backspace") << 7 << 1 << QString();
    QTest::newRow("a line feed") << 3 << 0 << QStringLiteral("\n");
    // Replaces the digits 115 and leaves 5665 behind the pasted text, so one edit both removes
    // text and adds lines.
    QTest::newRow("a pasted passage") << 6 << 3 << QStringLiteral("12\n34\n\n56");
    // toPlainText() gives this back as an ordinary space, so a copy that took the inserted
    // character as it is would differ.
    QTest::newRow("a no-break space") << 0 << 0 << QString(QChar(QChar::Nbsp));
    // Comes back from toPlainText() as a line feed, although it does not start a new block.
    QTest::newRow("a line separator") << 5 << 0 << QString(QChar(QChar::LineSeparator));
    // All 14 characters go and 6000 come in, over 3000 lines.
    QTest::newRow("everything replaced") << 0 << 14 << QStringLiteral("7\n").repeated(3000);
    // Position 14 is behind the last line feed, where there is no character left to replace.
    QTest::newRow("at the very end") << 14 << 0 << QStringLiteral("6\n");
}

void DocumentTest::textFollowsEveryEdit() {
    QFETCH(int, position);
    QFETCH(int, removed);
    QFETCH(QString, inserted);
    QTextCursor cursor(text_.get());
    cursor.setPosition(position);
    // Moving with KeepAnchor selects the range. insertText() replaces the selection in a single
    // undo step, so one undo() below restores the starting text; with an empty string it only
    // removes.
    cursor.setPosition(position + removed, QTextCursor::KeepAnchor);
    cursor.insertText(inserted);
    QCOMPARE(document_->text(), text_->toPlainText());
    text_->undo();
    // Undo and redo change the text without a cursor edit, and the document's copy has to follow
    // them as well.
    QCOMPARE(document_->text(), QStringLiteral("[p:1]\n1155665\n"));
    text_->redo();
    QCOMPARE(document_->text(), text_->toPlainText());
}

void DocumentTest::longScoreGoesInInSlices() {
    // Each repetition is 22 characters, 6 for the first line and 16 for the second, so 20000 of
    // them make the 440000 expected below.
    const QString score = QStringLiteral("[p:1]\n1155665 4433221\n").repeated(20000);  // 440 k characters
    const QString file = path(QStringLiteral("long.sonvaro"));
    writeBytes(file, score.toUtf8());
    QList<qsizetype> told;
    document_->setProgress([&told](qsizetype done, qsizetype total) {
        // A failed check returns only from this lambda; the test is marked as failed but goes on
        // loading.
        QCOMPARE(total, qsizetype(440000));
        told << done;
    });
    QCOMPARE(document_->open(file), QString());
    QCOMPARE(text_->toPlainText(), score);
    QCOMPARE(document_->text(), score);
    QVERIFY(!document_->isModified());
    QVERIFY(!text_->isUndoAvailable());  // the slices are no steps to undo
    // Many reports show that the text went in piece by piece; a single insertion would have little
    // progress to tell.
    QVERIFY(told.size() > 10);
    QCOMPARE(told.last(), qsizetype(440000));
    // The count may repeat but must not go back, and the last report above has to reach the total.
    QVERIFY(std::is_sorted(told.begin(), told.end()));
    QCOMPARE(document_->fileBytes(), score.toUtf8());
}

QTEST_MAIN(DocumentTest)
#include "document_test.moc"
