// The phone branch's player, for real: the platform is "android" through the start-up seam, the
// editor's own buttons ask for playback, and Qt Multimedia's QMediaPlayer plays the converted score
// on Linux through GStreamer (MIDI parser, FluidSynth decoder with the installed SoundFont).
//
// No sound card is needed: the test ranks GStreamer's "fakeaudiosink" above every other audio sink
// (GST_PLUGIN_FEATURE_RANK=fakeaudiosink:MAX), so the automatic audio sink that Qt's GStreamer
// backend plays into picks it. It takes the samples in real time, as a sound card would.
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <memory>

#include "app_test_support.h"
#include "editor_fixture.h"
#include "shell/MyApp.h"
#include "shell/startup.h"
#include "widgets/navigator.h"
#include "platform/phone_audio_player.h"
#include "edit/score_field.h"

class PhoneTest : public QObject, public EditorFixture {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpNamesThePhone();
    void convertedScoreIsPlayedToItsEnd();
    void unplayableFilesEndInAToast_data();
    void unplayableFilesEndInAToast();
    void aSecondPlayReplacesTheFirst();
    void shareWithoutAPhoneShareSheetIsTold();

private:
    QString outputPath() const { return cache() + QStringLiteral("/output.mid"); }
    void click(const QString& label) {
        QAbstractButton* button = buttonLabelled(app_.get(), label);
        QVERIFY2(button, qPrintable(label));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString lastToast() const {
        const QStringList texts = toastTexts(app_.get());
        return texts.isEmpty() ? QString() : texts.last();
    }
};

void PhoneTest::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    // Before the first player is made: the backend and its sinks are chosen then.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
    if (qEnvironmentVariableIsEmpty("GST_PLUGIN_FEATURE_RANK"))
        qputenv("GST_PLUGIN_FEATURE_RANK", "fakeaudiosink:MAX");
}

void PhoneTest::init() {
    setUpEditor();
    // The start-up seam: this process runs on a phone.
    context_->services.operatingSystemName = [] { return std::optional<QString>(QStringLiteral("android")); };
    detectPlatform(*context_);
    openEditor(Host::Phone);
    QTRY_VERIFY(QFile::exists(cache() + QStringLiteral("/example.mid")));
}

void PhoneTest::cleanup() {
    PhoneAudioPlayer::instance().stop();
    tearDownEditor();
}

void PhoneTest::startUpNamesThePhone() {
    QCOMPARE(context_->config.platform, QStringLiteral("android"));
    QVERIFY(console_->has(QStringLiteral("当前平台 android")));
}

void PhoneTest::convertedScoreIsPlayedToItsEnd() {
    field_->setPlainText(QStringLiteral("[p:1]\n1155"));  // four quarter notes, about 2 s
    click(QStringLiteral("转换"));
    QCOMPARE(lastToast(), QStringLiteral("转换成功，保存在缓存目录下"));

    PhoneAudioPlayer& player = PhoneAudioPlayer::instance();
    QSignalSpy playing(&player, &PhoneAudioPlayer::playingChanged);
    QSignalSpy ended(&player, &PhoneAudioPlayer::ended);
    QElapsedTimer clock;
    qint64 toPlaying = -1;
    qint64 toMovingPosition = -1;  // the media clock runs: samples flow into the sink
    connect(&player, &PhoneAudioPlayer::playingChanged, this, [&](bool on) {
        if (on && toPlaying < 0) toPlaying = clock.elapsed();
    });
    connect(&player, &PhoneAudioPlayer::positionChanged, this, [&](qint64 at) {
        if (at > 0 && toMovingPosition < 0) toMovingPosition = clock.elapsed();
    });
    clock.start();
    click(QStringLiteral("播放"));
    QTRY_VERIFY_WITH_TIMEOUT(!playing.isEmpty(), 60000);
    QCOMPARE(playing.first().first().toBool(), true);
    QCOMPARE(player.path(), outputPath());

    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 30000);
    const qint64 toEnd = clock.elapsed();
    QCOMPARE(ended.first().first().toString(), outputPath());
    QTRY_VERIFY(!player.isPlaying());
    // Nothing failed on the way.
    QVERIFY(!lastToast().startsWith(QStringLiteral("播放失败")));
    QVERIFY(console_->indexStartingWith(QStringLiteral("播放失败")) < 0);
    QVERIFY(toMovingPosition >= 0);
    qInfo("figures: call to playing state %lld ms; to the first advance of the position %lld ms; "
          "to the end of a 2 s melody %lld ms",
          toPlaying, toMovingPosition, toEnd);
}

void PhoneTest::unplayableFilesEndInAToast_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no output file at all
    QTest::addColumn<QString>("toast");
    QTest::addColumn<QString>("console");
    QTest::newRow("missing file") << QByteArray()
                                  << QStringLiteral("播放失败：还没有输出文件，请先按「转换」")
                                  << QStringLiteral("播放失败 phone-player: no such file: ");
    QTest::newRow("text file") << QByteArray("[p:1]\n1155665 4433221\n")
                               << QStringLiteral("播放失败：输出文件不是能播放的 MIDI 文件，请重新按「转换」")
                               << QStringLiteral("播放失败 phone-player: ");
}

void PhoneTest::unplayableFilesEndInAToast() {
    QFETCH(QByteArray, content);
    QFETCH(QString, toast);
    QFETCH(QString, console);
    if (!content.isEmpty()) {
        QFile file(outputPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QSignalSpy playing(&PhoneAudioPlayer::instance(), &PhoneAudioPlayer::playingChanged);
    click(QStringLiteral("播放"));
    QTRY_COMPARE_WITH_TIMEOUT(lastToast(), toast, 60000);
    QVERIFY2(console_->indexStartingWith(console) >= 0, qPrintable(console_->lines().join('|')));
    QVERIFY(!PhoneAudioPlayer::instance().isPlaying());
    qInfo("backend's message: %s", qPrintable(console_->lines().value(console_->indexStartingWith(console))));
}

void PhoneTest::aSecondPlayReplacesTheFirst() {
    // The default score plays for about 24 s; its second line alone for about 7 s.
    click(QStringLiteral("转换"));
    PhoneAudioPlayer& player = PhoneAudioPlayer::instance();
    QSignalSpy playing(&player, &PhoneAudioPlayer::playingChanged);
    QSignalSpy ended(&player, &PhoneAudioPlayer::ended);
    QSignalSpy position(&player, &PhoneAudioPlayer::positionChanged);
    click(QStringLiteral("播放"));
    QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), 60000);
    // Well into the first melody (24 s long); a loaded machine starts GStreamer slowly (23.6 s
    // once, on two shared cores): the deadline is generous, the condition what matters.
    QTRY_VERIFY_WITH_TIMEOUT(player.position() > 500, 60000);

    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor = field_->textCursor();
    field_->setFocus(Qt::MouseFocusReason);
    cursor.setPosition(8);
    field_->setTextCursor(cursor);
    click(QStringLiteral("试听当前行"));
    QVERIFY(console_->has(QStringLiteral("start = 5 end=21")));
    position.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 90000);
    const qint64 secondToEnd = clock.elapsed();

    // One melody ended, the second: its media time, not the first's, ran out.
    QCOMPARE(ended.size(), 1);
    qint64 last = 0;
    for (const QList<QVariant>& at : position) last = qMax(last, at.first().toLongLong());
    QVERIFY2(last > 6000 && last < 12000, qPrintable(QString::number(last)));
    QTest::qWait(200);  // no second end follows
    QCOMPARE(ended.size(), 1);
    QVERIFY(!player.isPlaying());
    QVERIFY(console_->indexStartingWith(QStringLiteral("播放失败")) < 0);
    qInfo("figures: second request to the end of its 7 s melody %lld ms; last position %lld ms", secondToEnd,
          last);
}

void PhoneTest::shareWithoutAPhoneShareSheetIsTold() {
    // The real default service: this desktop build has no phone share sheet, and never falls back
    // to the desktop's file manager on a phone.
    context_->services.fileManagerShowItems = [](const QStringList&, platform::Completion) {
        QFAIL("a phone has no desktop file manager");
    };
    click(QStringLiteral("转换"));  // something to share
    click(QStringLiteral("分享"));
    QVERIFY(console_->has(QStringLiteral("分享 ") + outputPath()));
    QCOMPARE(lastToast(), QStringLiteral("分享失败：这个版本不能打开手机的分享面板，文件在 ") + outputPath());
    QVERIFY(console_->has(QStringLiteral("分享失败 this build has no phone share sheet")));
}

QTEST_MAIN(PhoneTest)
#include "phone_test.moc"
