// A song's fields in the editor: the 乐曲信息 panel and the lyrics field edit the document (its
// modified mark, Qt's undo), go into a .sonvaro file's front matter and come back when it is
// opened, survive a recovery copy, and reach every conversion; a faulty block is told with its line
// and nothing of the file is loaded. The last test renders a 3/4 song in F at ♩=90 through the
// real Linux player and listens to it: its length and the pitch of its first note.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "editor_fixture.h"
#ifdef SONVARO_PLAYER_DIR
#include "player_machine.h"
#endif
#include "dialog_answers.h"
#include "shell/MyApp.h"
#include "widgets/navigator.h"
#include "file/recovery_store.h"
#include "file/score_document.h"
#include "export/score_exports.h"
#include "file/score_file_actions.h"
#include "export/wav_export.h"
#include "musicxml/musicxml_writer.h"
#include "edit/editor_actions.h"
#include "play/desktop_host.h"
#include "shell/CodeEditWidget.h"
#include "song_sheet/song_info.h"
#include "song_sheet/song_info_panel.h"
#include "util/app_settings.h"
#include "edit/score_field.h"
#include "play/playback_controller.h"
#include "practice/smf_events.h"

namespace {

const QString kDefaultScore = QStringLiteral("[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n");
// Four bars of 3/4: twelve beats, 8 s at ♩=90 (5.9 s at the converter's own ♩≈123).
const QString kWaltz = QStringLiteral("1235_36_51_.");

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Text as an input method commits it (QTest::keyClicks cannot type Chinese).
void commitText(QWidget* widget, const QString& text) {
    widget->setFocus();
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

sonvaro::song::SongFields moonlitPath() {
    sonvaro::song::SongFields fields;
    fields.title = "月光小路";
    fields.lyricist = "林小舟";
    fields.composer = "陈远";
    fields.key = sonvaro::song::SongKey{3, 0, 0};  // 1=F
    fields.meter = sonvaro::song::SongMeter{3, 4};
    fields.tempo = 90;
    fields.lyrics = {u"弯弯月儿挂树梢", u"星星眨眼照山腰"};
    return fields;
}

const QByteArray kMoonlitPathBlock =
    QByteArray("---\ntitle: 月光小路\ncomposer: 陈远\nlyricist: 林小舟\nkey: 1=F\nmeter: 3/4\ntempo: 90\n"
               "lyrics:\n  弯弯月儿挂树梢\n\n  星星眨眼照山腰\n---\n");

#ifdef SONVARO_PLAYER_DIR
// A WAV file's sound: 16-bit samples, the channels mixed.
struct Sound {
    int rate = 0;
    std::vector<double> samples;
    double seconds() const { return rate > 0 ? double(samples.size()) / rate : 0; }
};

std::optional<Sound> readWav(const QByteArray& wav) {
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") return std::nullopt;
    auto u16 = [&](qsizetype at) { return int(uchar(wav[at])) | int(uchar(wav[at + 1])) << 8; };
    auto u32 = [&](qsizetype at) { return qint64(u16(at)) | qint64(u16(at + 2)) << 16; };
    int channels = 0, bits = 0;
    Sound sound;
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const qint64 size = u32(at + 4);
        const qsizetype body = at + 8;
        if (wav.mid(at, 4) == "fmt ") {
            channels = u16(body + 2);
            sound.rate = int(u32(body + 4));
            bits = u16(body + 14);
        } else if (wav.mid(at, 4) == "data") {
            if (bits != 16 || channels < 1) return std::nullopt;
            const qint64 frames = std::min<qint64>(size, wav.size() - body) / (2 * channels);
            for (qint64 f = 0; f < frames; ++f) {
                double sum = 0;
                for (int c = 0; c < channels; ++c) sum += qint16(u16(body + (f * channels + c) * 2));
                sound.samples.push_back(sum / channels);
            }
            return sound;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// The fundamental frequency of the sound from `start` seconds on (YIN: the first lag whose
// cumulative-mean-normalised difference falls under a threshold), 0 when none is found.
double pitchAt(const Sound& sound, double start) {
    const auto first = static_cast<std::size_t>(start * sound.rate);
    const std::size_t window = 2048, maxLag = static_cast<std::size_t>(sound.rate / 60);
    if (first + window + maxLag > sound.samples.size()) return 0;
    const double* x = sound.samples.data() + first;
    std::vector<double> d(maxLag, 0.0);
    double running = 0;
    for (std::size_t lag = 1; lag < maxLag; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i < window; ++i) sum += (x[i] - x[i + lag]) * (x[i] - x[i + lag]);
        running += sum;
        d[lag] = running > 0 ? sum * double(lag) / running : 1;
    }
    for (std::size_t lag = static_cast<std::size_t>(sound.rate / 1500); lag + 1 < maxLag; ++lag) {
        if (d[lag] < 0.15) {
            while (lag + 1 < maxLag && d[lag + 1] < d[lag]) ++lag;
            return double(sound.rate) / double(lag);
        }
    }
    return 0;
}
#endif

}  // namespace

class SongSheetTest : public QObject, public EditorFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setApplicationName(QStringLiteral("Sonvaro"));
    }
    void init();
    void cleanup();

    void panelAndLyricsFieldEditTheDocument();
    void songFieldsSurviveSaveAndOpen();
    void recoveryCopyKeepsTheSongFields();
    void faultyFrontMatterIsToldAndNothingIsLoaded();
    void songFieldsGoOnlyIntoSonvaroFiles();
    void scoreThatLooksLikeABlockStaysScore();
    void exportsCarryTheSongFields();
    void songInFAtNinetyRendersThroughTheRealPlayer();
    void scoreRewrittenAsSongbookConvertsAsOne();
    void accompanimentPlaysOnlyInThePracticeFile();

private:
    // The panel opened from the top bar, as a user opens it.
    SongInfoPanel* openPanel();
    // Fills the panel and the lyrics field with moonlitPath(), as a user types it.
    void typeMoonlitPath();
    QPlainTextEdit* lyricsField() const {
        return app_->findChild<QPlainTextEdit*>(QStringLiteral("lyricsField"));
    }
};

void SongSheetTest::init() { setUpEditor(); }

void SongSheetTest::cleanup() { tearDownEditor(); }

SongInfoPanel* SongSheetTest::openPanel() {
    auto* button = app_->findChild<QToolButton*>(QStringLiteral("songInfoButton"));
    auto* box = app_->findChild<QGroupBox*>(QStringLiteral("songInfoBox"));
    if (!button || !box) return nullptr;
    if (!box->isVisible()) QTest::mouseClick(button, Qt::LeftButton);
    return box->isVisible() ? box->findChild<SongInfoPanel*>() : nullptr;
}

void SongSheetTest::typeMoonlitPath() {
    SongInfoPanel* panel = openPanel();
    QVERIFY(panel);
    commitText(panel->titleEdit(), QStringLiteral("月光小路"));
    commitText(panel->lyricistEdit(), QStringLiteral("林小舟"));
    commitText(panel->composerEdit(), QStringLiteral("陈远"));
    panel->keyBox()->setCurrentIndex(panel->keyBox()->findText(QStringLiteral("1=F")));
    panel->meterBox()->setCurrentIndex(panel->meterBox()->findText(QStringLiteral("3/4")));
    panel->tempoBox()->setValue(90);
    commitText(lyricsField(), QStringLiteral("弯弯月儿挂树梢"));
    QTest::keyClick(lyricsField(), Qt::Key_Return);
    QTest::keyClick(lyricsField(), Qt::Key_Return);  // a blank line: the second verse
    commitText(lyricsField(), QStringLiteral("星星眨眼照山腰"));
}

void SongSheetTest::scoreRewrittenAsSongbookConvertsAsOne() {
    openEditor();
    field_->setPlainText(QStringLiteral("12345_6/7/1+__"));  // in the template's notation a space is a rest
    SongInfoPanel* panel = openPanel();
    QVERIFY(panel);
    auto* help = app_->findChild<QLabel*>(QStringLiteral("moreHelp"));
    QVERIFY(help->text().startsWith(QStringLiteral("更多记号")));
    QTest::mouseClick(panel->rewriteButton(), Qt::LeftButton);
    // Bar lines by the metre (the last bar filled with a rest), the template's key and tempo written
    // out, the notation chosen.
    QCOMPARE(field_->toPlainText(), QStringLiteral("[p:1] 1 2 3 4 | 5_ 6/ 7/ 1+~ | 1+_~ 1+ 0 |]\n"));
    const sonvaro::song::SongFields fields = document()->song()->fields();
    QCOMPARE(fields.notation, sonvaro::song::Notation::Songbook);
    QCOMPARE(fields.tempo, std::optional<int>(123));
    QCOMPARE(panel->notationBox()->currentText(), QStringLiteral("歌本记谱"));
    QVERIFY(!panel->rewriteButton()->isEnabled());
    QVERIFY(help->text().startsWith(QStringLiteral("歌本记谱")));

    // 转换 writes the songbook's file: 480 ticks per quarter note.
    QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("转换")), Qt::LeftButton);
    const QString output = context_->config.cacheDir->path() + QStringLiteral("/output.mid");
    QTRY_VERIFY(fileBytes(output).size() > 14);
    const QByteArray midi = fileBytes(output);
    QCOMPARE(static_cast<unsigned char>(midi[12]) * 256 + static_cast<unsigned char>(midi[13]), 480);

    // A fault is told with its line and column, in Chinese; the console keeps the English detail.
    field_->setPlainText(QStringLiteral("1 2 3 4 |\n5 x 6 7 |"));
    QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("转换")), Qt::LeftButton);
    QTRY_VERIFY(toastTexts(app_.get())
                    .join(u'|')
                    .contains(QStringLiteral("第 2 行第 3 列：歌本记谱里没有“x”这个符号")));
    QVERIFY(console_->indexStartingWith(QStringLiteral("转换失败 2:3: \"x\" is not a sign")) >= 0 ||
            console_->lines().join(u'|').contains(QStringLiteral("2:3: \"x\" is not a sign")));
}

namespace {

// The notes that start on channel 2 (the accompaniment's), as (tick, pitch), of a MIDI file.
std::vector<std::pair<std::int64_t, int>> accompanimentOf(const QString& path) {
    const QByteArray bytes = fileBytes(path);
    const sonvaro::practice::Smf smf = sonvaro::practice::readSmf(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
    std::vector<std::pair<std::int64_t, int>> notes;
    for (const auto& track : smf.tracks) {
        for (const auto& event : track) {
            if (event.bytes.size() == 3 && event.bytes[0] == 0x91 && event.bytes[2] > 0)
                notes.emplace_back(event.tick, event.bytes[1]);
        }
    }
    return notes;
}

}  // namespace

// The 伴奏 box: a songbook song's chord names play in the playback-only practice.mid while it is
// checked, never in output.mid; unchecked, nothing of them; and the choice is kept.
void SongSheetTest::accompanimentPlaysOnlyInThePracticeFile() {
    openEditor();
    SongInfoPanel* panel = openPanel();
    QVERIFY(panel);
    panel->notationBox()->setCurrentIndex(panel->notationBox()->findText(QStringLiteral("歌本记谱")));
    QCOMPARE(document()->song()->fields().notation, sonvaro::song::Notation::Songbook);
    field_->setPlainText(QStringLiteral("\"C\" 1 3 5 3 | \"G7\" 2 4 5 4 | \"C\" 1 0 0 0 |]"));
    const QString cache = context_->config.cacheDir->path();
    const QString output = cache + QStringLiteral("/output.mid");
    const QString practice = cache + QStringLiteral("/practice.mid");
    auto* box = app_->findChild<QCheckBox*>(QStringLiteral("accompaniment"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("伴奏"));
    QVERIFY(!box->isChecked());

    // Unchecked: 播放 plays output.mid itself.
    QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("转换")), Qt::LeftButton);
    QTRY_VERIFY(QFile::exists(output));
    QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("播放")), Qt::LeftButton);
    QVERIFY(!QFile::exists(practice));

    // Checked: practice.mid holds the chord tones, each on a beat of its chord's bar (1920 ticks
    // to a 4/4 bar at 480 a quarter), the bass on each bar's first beat.
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(box->isChecked());
    QVERIFY(app_->findChild<PlaybackController*>()->accompaniment());
    QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("播放")), Qt::LeftButton);
    QTRY_VERIFY(QFile::exists(practice));
    const std::vector<std::set<int>> chordOfBar = {{0, 4, 7}, {7, 11, 2, 5}, {0, 4, 7}};
    const std::vector<int> bassOfBar = {0, 7, 0};
    const auto notes = accompanimentOf(practice);
    std::set<std::int64_t> beats;
    for (const auto& [tick, pitch] : notes) {
        QCOMPARE(tick % 480, 0);
        const auto bar = static_cast<std::size_t>(tick / 1920);
        QVERIFY2(bar < chordOfBar.size(), qPrintable(QString::number(tick)));
        QVERIFY2(chordOfBar[bar].count(pitch % 12),
                 qPrintable(QStringLiteral("%1 at %2").arg(pitch).arg(tick)));
        if (tick % 1920 == 0) QCOMPARE(pitch % 12, bassOfBar[bar]);
        beats.insert(tick);
    }
    QCOMPARE(beats.size(), std::size_t(12));  // every beat of the three bars
    QVERIFY(accompanimentOf(output).empty());

    // The choice is kept; unchecked again, 播放 plays output.mid and makes no practice.mid.
    QCOMPARE(AppSettings().value(QStringLiteral("practice/accompaniment")).toBool(), true);
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!app_->findChild<PlaybackController*>()->accompaniment());
    QVERIFY(QFile::remove(practice));
    QTest::mouseClick(buttonLabelled(app_.get(), QStringLiteral("播放")), Qt::LeftButton);
    QVERIFY(!QFile::exists(practice));
    QCOMPARE(AppSettings().value(QStringLiteral("practice/accompaniment")).toBool(), false);
    tearDownEditor();
    setUpEditor();
    AppSettings().setValue(QStringLiteral("practice/accompaniment"), true);
    openEditor();
    QVERIFY(app_->findChild<QCheckBox*>(QStringLiteral("accompaniment"))->isChecked());
    QVERIFY(app_->findChild<PlaybackController*>()->accompaniment());
}

void SongSheetTest::panelAndLyricsFieldEditTheDocument() {
    openEditor();
    // Opened from the top bar; the page's own four buttons are still there.
    QVERIFY(!app_->findChild<QGroupBox*>(QStringLiteral("songInfoBox"))->isVisible());
    for (const QString& label : {QStringLiteral("转换"), QStringLiteral("播放"), QStringLiteral("试听当前行"),
                                 QStringLiteral("分享")}) {
        QVERIFY2(buttonLabelled(app_.get(), label), qPrintable(label));
    }
    typeMoonlitPath();
    QCOMPARE(document()->song()->fields(), moonlitPath());
    QVERIFY(app_->isWindowModified());
    QCOMPARE(field_->toPlainText(), kDefaultScore);  // the score field holds the score alone
    // The playback speed's beats per minute count from the song's tempo.
    QCOMPARE(app_->findChild<QLabel*>(QStringLiteral("bpm"))->text(), QStringLiteral("每分钟 90 拍"));

    // Qt's undo in the fields; the text back as it was saved counts as unchanged.
    SongInfoPanel* panel = openPanel();
    QTest::keyClick(lyricsField(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(document()->song()->fields().lyrics != moonlitPath().lyrics);
    lyricsField()->redo();
    QCOMPARE(document()->song()->fields().lyrics, moonlitPath().lyrics);
    QTest::keyClick(panel->titleEdit(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(document()->song()->fields().title, std::string());

    document()->song()->load({});
    document()->textDocument()->setModified(false);
    QVERIFY(!app_->isWindowModified());
    commitText(panel->subtitleEdit(), QStringLiteral("童谣"));
    QVERIFY(app_->isWindowModified());
    QTest::keyClick(panel->subtitleEdit(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(panel->subtitleEdit()->text(), QString());
    QVERIFY(!app_->isWindowModified());
    panel->tempoBox()->setValue(120);
    QVERIFY(app_->isWindowModified());
    panel->tempoBox()->setValue(panel->tempoBox()->minimum());  // 未设置
    QCOMPARE(panel->tempoBox()->text(), QStringLiteral("未设置（♩=123）"));
    QVERIFY(!app_->isWindowModified());
}

void SongSheetTest::songFieldsSurviveSaveAndOpen() {
    openEditor();
    typeMoonlitPath();
    const QString song = path(QStringLiteral("moonlit"));
    auto chosen = chooseInFileDialog(song);
    QVERIFY(actions()->saveAs());
    QVERIFY(*chosen);
    const QString saved = song + QStringLiteral(".sonvaro");
    QCOMPARE(fileBytes(saved), kMoonlitPathBlock + kDefaultScore.toUtf8());
    QVERIFY(!app_->isWindowModified());

    QVERIFY(actions()->newScore());
    SongInfoPanel* panel = openPanel();
    QCOMPARE(document()->song()->fields(), sonvaro::song::SongFields{});
    QCOMPARE(panel->titleEdit()->text(), QString());
    QCOMPARE(panel->keyBox()->currentIndex(), 0);
    QCOMPARE(lyricsField()->toPlainText(), QString());

    QVERIFY(actions()->openPath(saved));
    QCOMPARE(document()->song()->fields(), moonlitPath());
    QCOMPARE(field_->toPlainText(), kDefaultScore);
    QCOMPARE(panel->titleEdit()->text(), QStringLiteral("月光小路"));
    QCOMPARE(panel->composerEdit()->text(), QStringLiteral("陈远"));
    QCOMPARE(panel->keyBox()->currentText(), QStringLiteral("1=F"));
    QCOMPARE(panel->meterBox()->currentText(), QStringLiteral("3/4"));
    QCOMPARE(panel->tempoBox()->value(), 90);
    QCOMPARE(lyricsField()->toPlainText(), QStringLiteral("弯弯月儿挂树梢\n\n星星眨眼照山腰"));
    QVERIFY(!app_->isWindowModified());

    // A key the list lacks, with an octave, and CR LF line ends: shown, and saved back the same.
    const QString other = path(QStringLiteral("low.sonvaro"));
    const QByteArray low("---\r\nkey: 1=#E, octave -1\r\nmeter: 5/8\r\n---\r\n1 2\r\n3\r\n");
    writeBytes(other, low);
    QVERIFY(actions()->openPath(other));
    QCOMPARE(panel->keyBox()->currentText(), QStringLiteral("1=♯E"));
    QCOMPARE(panel->octaveBox()->value(), -1);
    QCOMPARE(panel->meterBox()->currentText(), QStringLiteral("5/8"));
    QCOMPARE(field_->toPlainText(), QStringLiteral("1 2\n3\n"));
    QVERIFY(actions()->save());
    QCOMPARE(fileBytes(other),
             QByteArray("---\r\nkey: 1=♯E, octave -1\r\nmeter: 5/8\r\n---\r\n1 2\r\n3\r\n"));
}

void SongSheetTest::recoveryCopyKeepsTheSongFields() {
    // What a killed session left: its copy with song fields, and no live lock.
    const QString score = path(QStringLiteral("song.sonvaro"));
    writeBytes(score, QByteArray("1\n"));
    const QString folder = path(QStringLiteral("recovery"));
    QVERIFY(QDir().mkpath(folder));
    RecoveryStore::Copy left{{},
                             score,
                             QStringLiteral("3565_3\n"),
                             false,
                             sonvaro::LineEnding::Lf,
                             QDateTime::currentDateTimeUtc().addSecs(-5),
                             moonlitPath()};
    const QString orphan = QDir(folder).filePath(QStringLiteral("0d5c4e1e-dead-session.json"));
    writeBytes(orphan, RecoveryStore::encode(left));
    auto answered = pressInQuestion(QStringLiteral("恢复"));
    openEditor();
    QTRY_VERIFY(*answered);
    QTRY_COMPARE(field_->toPlainText(), QStringLiteral("3565_3\n"));
    QCOMPARE(document()->song()->fields(), moonlitPath());
    QCOMPARE(openPanel()->titleEdit()->text(), QStringLiteral("月光小路"));
    QVERIFY(app_->isWindowModified());  // restored, not saved: even with the text undone
    document()->textDocument()->setModified(false);
    QVERIFY(app_->isWindowModified());

    // This session's own copy carries the fields it now holds.
    openPanel()->tempoBox()->setValue(72);
    actions()->recovery()->flush();
    const std::optional<RecoveryStore::Copy> own =
        RecoveryStore::decode(fileBytes(actions()->recovery()->copyPath()));
    QVERIFY(own);
    sonvaro::song::SongFields expected = moonlitPath();
    expected.tempo = 72;
    QCOMPARE(own->fields, expected);

    QVERIFY(actions()->save());
    QCOMPARE(fileBytes(score), QByteArray(kMoonlitPathBlock).replace("tempo: 90", "tempo: 72") + "3565_3\n");
}

void SongSheetTest::faultyFrontMatterIsToldAndNothingIsLoaded() {
    const QString good = path(QStringLiteral("good.sonvaro"));
    writeBytes(good, kMoonlitPathBlock + "123\n");
    const QString bad = path(QStringLiteral("bad.sonvaro"));
    writeBytes(bad, QByteArray("---\ntitle: 坏\nkey: 1=H\n---\n555\n"));
    openEditor();
    QVERIFY(actions()->openPath(good));
    QVERIFY(!actions()->openPath(bad));
    QCOMPARE(toastTexts(app_.get()).value(0),
             QStringLiteral(
                 "无法打开「bad.sonvaro」：乐曲信息有误，第 3 行第 6 列：调 \"1=H\" 写得不对，应写成 1=C … "
                 "1=B，升降号写 # 或 b（如 1=#F、1=bB），可以加“, octave N”（N 为 -4 到 4）"));
    QVERIFY(console_->indexStartingWith(QStringLiteral("无法打开「bad.sonvaro」")) >= 0);
    // The score that was open stays, whole.
    QCOMPARE(document()->path(), good);
    QCOMPARE(field_->toPlainText(), QStringLiteral("123\n"));
    QCOMPARE(document()->song()->fields(), moonlitPath());
    QVERIFY(!app_->isWindowModified());

    // Not a .sonvaro file: no front matter, the whole text is the score, as it always was.
    const QString text = path(QStringLiteral("bad.txt"));
    writeBytes(text, fileBytes(bad));
    QVERIFY(actions()->openPath(text));
    QCOMPARE(field_->toPlainText(), QString::fromUtf8(fileBytes(bad)));
    QCOMPARE(document()->song()->fields(), sonvaro::song::SongFields{});
}

void SongSheetTest::songFieldsGoOnlyIntoSonvaroFiles() {
    const QString text = path(QStringLiteral("plain.txt"));
    writeBytes(text, QByteArray("123\n"));
    openEditor();
    QVERIFY(actions()->openPath(text));
    commitText(openPanel()->titleEdit(), QStringLiteral("小曲"));
    QVERIFY(!actions()->save());
    QCOMPARE(
        toastTexts(app_.get()).value(0),
        QStringLiteral("无法保存「plain.txt」：乐曲信息和歌词只能保存在 .sonvaro 文件里，请用“另存为”选择 "
                       ".sonvaro 文件"));
    QCOMPARE(fileBytes(text), QByteArray("123\n"));
    QVERIFY(app_->isWindowModified());  // nothing was dropped
}

void SongSheetTest::scoreThatLooksLikeABlockStaysScore() {
    openEditor();
    // Octave marks and a line that reads like a field: with no song field set, saving keeps it
    // from being read as a block.
    const QString score = QStringLiteral("---\ntitle: 1\n---\n5\n");
    field_->setPlainText(score);
    const QString file = path(QStringLiteral("marks.sonvaro"));
    auto chosen = chooseInFileDialog(file);
    QVERIFY(actions()->saveAs());
    QVERIFY(*chosen);
    QCOMPARE(fileBytes(file), QByteArray("---\ntitle:\n---\n---\ntitle: 1\n---\n5\n"));
    QVERIFY(actions()->newScore());
    QVERIFY(actions()->openPath(file));
    QCOMPARE(field_->toPlainText(), score);
    QCOMPARE(document()->song()->fields(), sonvaro::song::SongFields{});
    QVERIFY(!app_->isWindowModified());
}

void SongSheetTest::exportsCarryTheSongFields() {
    openEditor();
    field_->setPlainText(kWaltz);
    typeMoonlitPath();

    const QString midi = path(QStringLiteral("waltz.mid"));
    auto chosen = chooseInFileDialog(midi);
    QVERIFY(exports()->exportMidi());
    QVERIFY(*chosen);
    const QByteArray bytes = fileBytes(midi);
    QVERIFY(bytes.contains(QByteArray("\xFF\x58\x04\x03\x02\x18\x08", 7)));  // 3/4, a click a quarter
    QVERIFY(bytes.contains(QByteArray("\xFF\x51\x03\x0A\x2C\x2B", 6)));      // 666,667 µs: ♩=90
    QVERIFY(bytes.contains(QByteArray("\xFF\x03\x0C") + "月光小路"));        // the track's name
    // The first syllable, then at once the first note: "1" in F, F4 (note 65), on channel 1.
    QVERIFY(bytes.contains(QByteArray("\xFF\x05\x03") + "弯" + QByteArray("\x00\x91\x41", 3)));

    const QString xml = path(QStringLiteral("waltz.musicxml"));
    chosen = chooseInFileDialog(xml);
    QVERIFY(exports()->exportMusicXml());
    QVERIFY(*chosen);
    const QString written = QString::fromUtf8(fileBytes(xml));
    for (const QString& part :
         {QStringLiteral("<work-title>月光小路</work-title>"), QStringLiteral("<fifths>-1</fifths>"),
          QStringLiteral("<beats>3</beats>"), QStringLiteral("<per-minute>90</per-minute>"),
          QStringLiteral("<text>弯</text>"), QStringLiteral("<step>F</step>")}) {
        QVERIFY2(written.contains(part), qPrintable(part));
    }
    QCOMPARE(toastTexts(app_.get()).last(), QStringLiteral("已导出 MusicXML：waltz.musicxml"));
    // Streamed into the file, byte for byte the document the writer makes.
    const std::string expected = sonvaro::musicxml::exportMusicXml(
        document()->conversionText().toStdU16String(), document()->song()->fields());
    QCOMPARE(fileBytes(xml), QByteArray::fromStdString(expected));

    // A score the writer refuses is told before any file is asked for, and the file stays.
    field_->setPlainText(QStringLiteral("1-------"));
    bool asked = false;
    QTimer refuse;
    refuse.setInterval(10);
    connect(&refuse, &QTimer::timeout, [&asked] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            asked = true;
            dialog->reject();
        }
    });
    refuse.start();
    QVERIFY(!exports()->exportMusicXml());
    refuse.stop();
    QVERIFY(!asked);
    QVERIFY2(toastTexts(app_.get()).last().startsWith(QStringLiteral("导出失败：")),
             qPrintable(toastTexts(app_.get()).last()));
    QCOMPARE(fileBytes(xml), QByteArray::fromStdString(expected));
}

void SongSheetTest::songInFAtNinetyRendersThroughTheRealPlayer() {
#ifndef SONVARO_PLAYER_DIR
    QSKIP("no Linux player plug-in in this build");
#else
    if (!player_machine::hasSoundFont()) QSKIP("no General MIDI SoundFont on this machine");
    openEditor();
    QVERIFY(host_->loadPlayerPlugin(SONVARO_PLAYER_DIR));
    field_->setPlainText(kWaltz);
    typeMoonlitPath();
    // 转换: the file that 播放 plays, rendered by the same player.
    auto* editor = app_->findChild<EditorActions*>();
    QVERIFY(editor);
    editor->convert();
    QCOMPARE(toastTexts(app_.get()).value(0), QStringLiteral("转换成功，保存在缓存目录下"));
    const QString wav = path(QStringLiteral("waltz.wav"));
    WavExport render(app_.get());
    std::optional<WavExport::Outcome> outcome;
    render.start(editor->outputPath(), wav, [&](const WavExport::Outcome& done) { outcome = done; });
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 60000);
    QVERIFY2(!outcome->failure, qPrintable(outcome->failure.value_or(QString())));

    const std::optional<Sound> sound = readWav(fileBytes(wav));
    QVERIFY(sound);
    // Twelve beats at ♩=90 are 8 s, then at most the player's 2 s of dying away (at ♩≈123 the
    // whole would end before 7.9 s).
    QVERIFY2(sound->seconds() >= 8.0 && sound->seconds() <= 10.1,
             qPrintable(QString::number(sound->seconds())));
    // The first note is "1" in 1=F: F4, 349.2 Hz (the converter's own ♯C6 would be 1108.7 Hz).
    const double pitch = pitchAt(*sound, 0.15);
    qInfo("%.2f s, first note %.1f Hz", sound->seconds(), pitch);
    QVERIFY2(std::abs(pitch / 349.23 - 1) < 0.02, qPrintable(QString::number(pitch)));
#endif
}

QTEST_MAIN(SongSheetTest)
#include "song_sheet_test.moc"
