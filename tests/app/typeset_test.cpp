// The typeset view in the editor: it follows typing, a click on a note moves the field's cursor,
// a score error is marked at its character, the sounding note is highlighted; and the exports,
// read back by programs we did not write (pdftoppm for the PDF, Qt's PNG reader).
#include <QImage>
#include <QPainter>
#include <QtMath>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QTextCursor>

#include <memory>

#include "app_test_support.h"
#include "shell/MyApp.h"
#include "widgets/navigator.h"
#include "play/desktop_host.h"
#include "song_sheet/song_info.h"
#include "engraved/field_and_view.h"
#include "export/score_export.h"
#include "engraved/layout_worker.h"
#include "engraved/score_view.h"
#include "typeset/svg.h"
#include "engraved/typeset_painter.h"
#include "engraved/typeset_panel.h"
#include "edit/score_field.h"

using sonvaro::typeset::Mark;

namespace {

const QString kDefaultScore = QStringLiteral("[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n");

QStringList describedLayout(const sonvaro::typeset::ScoreLayout& layout) {
    QStringList systems;
    for (const std::string& s : sonvaro::typeset::describe(layout)) systems << QString::fromStdString(s);
    return systems;
}

QStringList described(const ScoreView* view) { return describedLayout(view->layout()); }

// How many pixels of `image` inside `rect` have (about) the colour `colour`.
int pixelsLike(const QImage& image, const QRect& rect, QColor colour) {
    int count = 0;
    for (int y = qMax(0, rect.top()); y <= qMin(image.height() - 1, rect.bottom()); ++y) {
        for (int x = qMax(0, rect.left()); x <= qMin(image.width() - 1, rect.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) < 12 && qAbs(c.green() - colour.green()) < 12 &&
                qAbs(c.blue() - colour.blue()) < 12) {
                ++count;
            }
        }
    }
    return count;
}

int inkedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).lightness() < 128 ? 1 : 0;
    }
    return count;
}

}  // namespace

class TypesetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void viewShowsTheDefaultScore();
    void typingUpdatesTheView();
    void wideWindowPutsTheViewBeside();
    void textLinesStartSystemsWhenAsked();
    void cursorMarksItsNote();
    void clickingANoteMovesTheCursor_data();
    void clickingANoteMovesTheCursor();
    void errorIsMarkedAtItsCharacter_data();
    void errorIsMarkedAtItsCharacter();
    void soundingNoteIsHighlighted();
    void exportsSvgPdfAndPng();
    void longScoreBreaksAcrossPdfPages();
    void pdfIsTitledAfterTheSong();
    void exportRefusesAScoreWithAnErrorAndKeepsTheFile();
    void longScoreIsLaidOutInTheBackground();
    void songFieldsReachTheViewAndTheLinesAroundTheCursor();
    void songbookSongIsDrawnAsWritten();

private:
    std::unique_ptr<AppContext> context_ = freshContext();
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<MyApp> app_;
    std::unique_ptr<DesktopHost> host_;
    ScoreField* field_ = nullptr;
    ScoreView* view_ = nullptr;
};

void TypesetTest::init() {
    context_ = freshContext();
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    useFolders(*context_, tmp_->path() + QStringLiteral("/cache"), tmp_->path() + QStringLiteral("/support"));
    app_ = std::make_unique<MyApp>(*context_);
    app_->resize(480, 820);
    host_ = std::make_unique<DesktopHost>(app_.get());
    app_->navigator()->pushNamedAndRemoveAll(QStringLiteral("CodeEditWidget"));
    app_->show();
    app_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app_.get()));
    field_ = app_->findChild<ScoreField*>();
    view_ = app_->findChild<ScoreView*>();
    QVERIFY(field_);
    QVERIFY(view_);
    QVERIFY(view_->isVisible());
}

void TypesetTest::cleanup() {
    host_.reset();
    app_.reset();
    tmp_.reset();
}

void TypesetTest::viewShowsTheDefaultScore() {
    QTRY_COMPARE(view_->score(), kDefaultScore);
    // Rows follow the bars, not the text's lines; the instrument stands over the first note.
    const QStringList rows = described(view_);
    QVERIFY(rows.size() > 1);
    for (const QString& row : rows) QVERIFY2(row.endsWith(QLatin1Char('|')), qPrintable(row));
    QVERIFY2(
        described(view_).first().startsWith(QStringLiteral("[1] <Bright Acoustic Piano>2 0 1 1 | 5 5 6 6 |")),
        qPrintable(described(view_).first()));
    // The view sits under the field and above the page's buttons.
    auto* panel = app_->findChild<TypesetPanel*>();
    QVERIFY(panel);
    const int panelTop = panel->mapTo(app_.get(), QPoint(0, 0)).y();
    QVERIFY(panelTop > field_->mapTo(app_.get(), QPoint(0, field_->height())).y() - 1);
    QVERIFY(panelTop + panel->height() <
            buttonLabelled(app_.get(), QStringLiteral("转换"))->mapTo(app_.get(), QPoint()).y());
    QVERIFY(buttonLabelled(app_.get(), QStringLiteral("导出乐谱…")));
    bool inFileMenu = false;
    for (const QMenu* menu : app_->findChildren<QMenu*>()) {
        for (const QAction* action : menu->actions())
            inFileMenu = inFileMenu || action->text() == QStringLiteral("导出乐谱…");
    }
    QVERIFY(inFileMenu);
    QVERIFY(view_->height() >= qCeil(view_->layout().height));
    // Placed beside the view, the field keeps the page's text style.
    QCOMPARE(field_->font().pixelSize(), app_->findChild<FieldAndView*>()->font().pixelSize());
    QCOMPARE(field_->font().pixelSize(), 14);
}

void TypesetTest::typingUpdatesTheView() {
    field_->setFocus(Qt::MouseFocusReason);
    field_->selectAll();
    QTest::keyClicks(field_, QStringLiteral("1+2/"));
    QTRY_COMPARE(described(view_), QStringList{QStringLiteral("[1] 1' 2_ ||")});
    QSignalSpy painted(view_, &ScoreView::painted);
    QTest::keyClick(field_, Qt::Key_Return);
    QTest::keyClicks(field_, QStringLiteral("3#_"));
    // "3#" plays 90, which is the degree 4 (E sharp is F): what is heard, not what was typed.
    // The line feed is a rest of the current length, drawn in the same ink as the notes.
    QTRY_COMPARE(described(view_), QStringList{QStringLiteral("[1] 1' 2_0_ 4- ||")});
    QTRY_VERIFY(painted.count() > 0);
    // The mark follows the cursor: it stands after the "_", on the note "3#_".
    QCOMPARE(view_->markedCharacter(), 5);
}

void TypesetTest::wideWindowPutsTheViewBeside() {
    auto* split = app_->findChild<FieldAndView*>();
    auto* panel = app_->findChild<TypesetPanel*>();
    QVERIFY(split);
    QVERIFY(!split->sideBySide());
    app_->resize(1200, 820);
    QTRY_VERIFY(split->sideBySide());
    const auto at = [this](const QWidget* w) { return w->mapTo(app_.get(), QPoint(0, 0)); };
    QTRY_COMPARE(at(panel).y(), at(field_).y());
    QVERIFY(at(panel).x() >= at(field_).x() + field_->width());
    // The view wraps to its own, narrower width there.
    QTRY_VERIFY(view_->layout().width <= view_->width() + 14);
    app_->resize(480, 820);
    QTRY_VERIFY(!split->sideBySide());
}

void TypesetTest::textLinesStartSystemsWhenAsked() {
    QTRY_COMPARE(view_->score(), kDefaultScore);
    QVERIFY(!view_->textLinesStartSystems());
    view_->setTextLinesStartSystems(true);
    // Each line of the text starts a row, mid-bar if need be; the rows show where they start.
    const QStringList rows = described(view_);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.first(), QStringLiteral("[1] <Bright Acoustic Piano>2 0"));
    QVERIFY2(rows.at(1).startsWith(QStringLiteral("[1] 1 1 | 5 5 6 6 |")), qPrintable(rows.at(1)));
    // The choice is kept for the next view; and undone.
    ScoreView another;
    QVERIFY(another.textLinesStartSystems());
    view_->setTextLinesStartSystems(false);
    QCOMPARE(described(view_).first().left(20), QStringLiteral("[1] <Bright Acoustic"));
    QVERIFY(described(view_).size() < 4 || !described(view_).at(1).startsWith(QStringLiteral("[1]")));
    QVERIFY(!ScoreView().textLinesStartSystems());
}

void TypesetTest::cursorMarksItsNote() {
    field_->setFocus(Qt::MouseFocusReason);
    QTextCursor cursor = field_->textCursor();
    cursor.setPosition(9);  // after the second "1" of "1155665"
    field_->setTextCursor(cursor);
    QCOMPARE(view_->markedCharacter(), 8);
    cursor.setPosition(6);  // at the start of the line: its first note
    field_->setTextCursor(cursor);
    QCOMPARE(view_->markedCharacter(), 6);
    // The marked note is drawn on the cursor's colour.
    const QImage image = view_->grab().toImage();
    const QRect note = view_->noteRect(6).toAlignedRect();
    QVERIFY(pixelsLike(image, note, QColor(0xBB, 0xDE, 0xFB)) > 20);
    QCOMPARE(pixelsLike(image, view_->noteRect(7).toAlignedRect(), QColor(0xBB, 0xDE, 0xFB)), 0);
}

void TypesetTest::clickingANoteMovesTheCursor_data() {
    QTest::addColumn<QString>("score");
    QTest::addColumn<int>("charIndex");
    QTest::addColumn<int>("cursorAfter");
    QTest::newRow("a digit") << kDefaultScore << 10 << 11;
    QTest::newRow("a space's rest") << kDefaultScore << 13 << 14;
    QTest::newRow("a note with its marks") << QStringLiteral("12_.+3") << 1 << 5;
    QTest::newRow("the second line") << QStringLiteral("1\n2#") << 2 << 4;
}

void TypesetTest::clickingANoteMovesTheCursor() {
    QFETCH(QString, score);
    QFETCH(int, charIndex);
    QFETCH(int, cursorAfter);
    field_->setPlainText(score);
    view_->setScoreNow(score);
    const QRectF rect = view_->noteRect(charIndex);
    QVERIFY(!rect.isEmpty());
    QTest::mouseClick(view_, Qt::LeftButton, {}, rect.center().toPoint());
    QVERIFY(field_->hasFocus());
    QCOMPARE(field_->textCursor().position(), cursorAfter);
    QCOMPARE(field_->baseOffset(), cursorAfter);
    QCOMPARE(view_->markedCharacter(), charIndex);
}

void TypesetTest::errorIsMarkedAtItsCharacter_data() {
    QTest::addColumn<QString>("score");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("message");
    QTest::newRow("note too high")
        << QStringLiteral("[p:1]\n1++++\n") << 10
        << QStringLiteral("第 2 行第 5 列：音太高了（音符编号 133，最高是 127），请少用几个 + 或 #");
    QTest::newRow("program value") << QStringLiteral("12\n你[p:x]3") << 8
                                   << QStringLiteral(
                                          "第 2 行第 6 列：乐器编号要写成 0 到 127 之间的整数，例如 [p:1]");
    QTest::newRow("note too long") << QStringLiteral("1____________________") << 20
                                   << QStringLiteral("第 1 行第 21 列：音太长了，MIDI 文件放不下（419430400 "
                                                     "tick，最多 268435455 tick），请少用几个 _ . ,");
}

void TypesetTest::errorIsMarkedAtItsCharacter() {
    QFETCH(QString, score);
    QFETCH(int, index);
    QFETCH(QString, message);
    field_->setPlainText(score);
    QTRY_VERIFY(view_->layout().error.has_value());
    const auto& layout = view_->layout();
    QCOMPARE(static_cast<int>(layout.error->index()), index);
    QCOMPARE(TypesetPainter::errorText(*layout.error), message);
    QCOMPARE(view_->toolTip(), message);
    const Mark* box = nullptr;
    for (const Mark& m : layout.marks) {
        if (m.role == Mark::Role::Error) box = &m;
    }
    QVERIFY(box);
    QCOMPARE(box->charIndex, index);
    // Drawn in red at that place, with the message under it (only that part of the view is
    // painted: a note of many bars makes a very tall view).
    const QRect area = QRectF(QPointF(box->x, box->y), QPointF(box->x2, box->y2)).toAlignedRect();
    const QRect around(0, area.top() - 4, view_->width(), area.height() + 40);
    const QImage image = view_->grab(around).toImage();
    const QRect local = area.translated(0, -around.top());
    QVERIFY(pixelsLike(image, local.adjusted(-1, -1, 1, 1), QColor(0xd3, 0x2f, 0x2f)) > 10);
    const QRect below(0, local.bottom() + 2, image.width(), 24);
    QVERIFY(pixelsLike(image, below, QColor(0xd3, 0x2f, 0x2f)) > 10);
}

void TypesetTest::soundingNoteIsHighlighted() {
    view_->setSounding(15, 16);  // the "4" after the space on the second line
    const QImage image = view_->grab().toImage();
    QVERIFY(pixelsLike(image, view_->noteRect(15).toAlignedRect(), QColor(0xFF, 0xE0, 0x82)) > 20);
    QCOMPARE(pixelsLike(image, view_->noteRect(16).toAlignedRect(), QColor(0xFF, 0xE0, 0x82)), 0);
    view_->setSounding(-1, -1);
    const QImage cleared = view_->grab().toImage();
    QCOMPARE(pixelsLike(cleared, view_->noteRect(15).toAlignedRect(), QColor(0xFF, 0xE0, 0x82)), 0);
}

void TypesetTest::exportsSvgPdfAndPng() {
    const QString score = kDefaultScore + QStringLiteral("1.2,3/4_ 9 7++ 1#\n[p:40]1_.5/6//7// 0\n");
    const QString svg = tmp_->path() + QStringLiteral("/score.svg");
    const QString pdf = tmp_->path() + QStringLiteral("/score.pdf");
    const QString png = tmp_->path() + QStringLiteral("/score.PNG");
    QCOMPARE(ScoreExport::write(score, svg, *ScoreExport::formatOf(svg)), std::nullopt);
    QCOMPARE(ScoreExport::write(score, pdf, *ScoreExport::formatOf(pdf)), std::nullopt);
    QCOMPARE(ScoreExport::write(score, png, *ScoreExport::formatOf(png)), std::nullopt);

    QCOMPARE(fileBytes(svg),
             QByteArray::fromStdString(sonvaro::typeset::toSvg(ScoreExport::pageLayout(score))));

    const QImage image(png);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() > 800);
    QVERIFY(inkedPixels(image) > 2000);

    QVERIFY(fileBytes(pdf).startsWith("%PDF-"));
#ifdef Q_OS_WIN
    QSKIP("pdftoppm, which reads the PDF back, is a Linux program: the Linux run does it");
#endif
    QProcess pdftoppm;
    pdftoppm.start(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"), pdf,
                    tmp_->path() + QStringLiteral("/page")});
    QVERIFY(pdftoppm.waitForFinished(60000));
    QCOMPARE(pdftoppm.exitCode(), 0);
    const QImage page(tmp_->path() + QStringLiteral("/page-1.png"));
    QVERIFY(!page.isNull());
    // A4 at 60 dpi, with ink on it.
    QCOMPARE(page.width(), 496);
    QCOMPARE(page.height(), 702);
    QVERIFY(inkedPixels(page) > 500);
    QVERIFY(!QFile::exists(tmp_->path() + QStringLiteral("/page-2.png")));
}

// The PDF's own title (what a reader shows in its window) is the song's, read back by pdfinfo;
// a song without one keeps the program's name.
void TypesetTest::pdfIsTitledAfterTheSong() {
#ifdef Q_OS_WIN
    QSKIP("pdfinfo is a Linux program: the Linux run does it");
#endif
    const auto titleOf = [this](const std::string& title) {
        sonvaro::song::SongFields song;
        song.title = title;
        const QString pdf = tmp_->path() + QStringLiteral("/titled.pdf");
        if (ScoreExport::write(kDefaultScore, pdf, ScoreExport::Format::Pdf, false, song)) return QString();
        QProcess pdfinfo;
        pdfinfo.start(QStringLiteral("pdfinfo"), {pdf});
        if (!pdfinfo.waitForFinished(60000)) return QString();
        for (const QString& line :
             QString::fromUtf8(pdfinfo.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("Title:"))) return line.mid(6).trimmed();
        }
        return QString();
    };
    QCOMPARE(titleOf("小星星 (二声部)"), QStringLiteral("小星星 (二声部)"));
    QCOMPARE(titleOf(""), QStringLiteral("Sonvaro"));
}

void TypesetTest::longScoreBreaksAcrossPdfPages() {
    QString score;
    for (int line = 0; line < 60; ++line) score += QStringLiteral("1155665 4433221 5544332 5544332\n");
    const auto layout = ScoreExport::pageLayout(score);
    const int pages = ScoreExport::pageCount(layout);
    QVERIFY(pages >= 3);
    const QString pdf = tmp_->path() + QStringLiteral("/long.pdf");
    QCOMPARE(ScoreExport::write(score, pdf, ScoreExport::Format::Pdf), std::nullopt);
#ifdef Q_OS_WIN
    QSKIP("pdftoppm, which reads the PDF back, is a Linux program: the Linux run does it");
#endif
    QProcess pdftoppm;
    pdftoppm.start(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("30"), pdf,
                    tmp_->path() + QStringLiteral("/long")});
    QVERIFY(pdftoppm.waitForFinished(60000));
    QCOMPARE(pdftoppm.exitCode(), 0);
    const QStringList images = QDir(tmp_->path()).entryList({QStringLiteral("long-*.png")});
    QCOMPARE(images.size(), pages);
    for (const QString& name : images) {
        QVERIFY2(inkedPixels(QImage(tmp_->path() + QLatin1Char('/') + name)) > 200, qPrintable(name));
    }
}

void TypesetTest::exportRefusesAScoreWithAnErrorAndKeepsTheFile() {
    const QString path = tmp_->path() + QStringLiteral("/kept.svg");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("previous");
    file.close();
    const std::optional<QString> failure =
        ScoreExport::write(QStringLiteral("1\n7+++"), path, ScoreExport::Format::Svg);
    QVERIFY(failure);
    QVERIFY2(failure->contains(QStringLiteral("第 2 行第 4 列")), qPrintable(*failure));
    QCOMPARE(fileBytes(path), QByteArray("previous"));
    const std::optional<QString> unwritable = ScoreExport::write(
        QStringLiteral("1"), tmp_->path() + QStringLiteral("/no/such/dir/x.pdf"), ScoreExport::Format::Pdf);
    QVERIFY(unwritable);
    QVERIFY2(unwritable->startsWith(QStringLiteral("无法写入")), qPrintable(*unwritable));
}

// A long score: typing never waits for its layout, which follows on its own thread; the cursor's
// note is still found anywhere in it.
void TypesetTest::longScoreIsLaidOutInTheBackground() {
    const QString line = QStringLiteral("1155665 4433221\n");
    const QString score = line.repeated(ScoreView::kBackgroundChars / line.size() + 100);
    QTRY_COMPARE(view_->score(), kDefaultScore);
    // Every text line starts a system, so each line of four bars is one row whatever the font's
    // width (with rows following the bars, a narrower font puts five bars on a row). The choice
    // is a kept setting: put back whatever happens.
    view_->setTextLinesStartSystems(true);
    const auto restore = qScopeGuard([this] { view_->setTextLinesStartSystems(false); });
    QTRY_COMPARE(view_->score(), kDefaultScore);
    field_->setPlainText(score);
    QCOMPARE(view_->score(), kDefaultScore);  // not laid out while the text changes
    QTRY_COMPARE_WITH_TIMEOUT(view_->score(), score, 20000);
    QVERIFY(!view_->isPending());
    // The lines around the cursor (none yet: the start), as the whole layout has them.
    const int lines = score.count(QLatin1Char('\n'));
    QCOMPARE(view_->window().first, 0);
    // Each line of this score is four bars, one row of the view: the window's rows are the whole
    // layout's.
    QCOMPARE(view_->layout().rows.size(), std::size_t{LayoutWorker::kWindowLines + 1});
    sonvaro::typeset::Options options;
    options.maxWidth = qMax(200, view_->width());
    options.textLineStartsSystem = true;
    const QStringList whole =
        describedLayout(sonvaro::typeset::typesetScore(score.toStdU16String(), options));
    QCOMPARE(whole.size(), lines);
    QCOMPARE(described(view_), whole.mid(0, LayoutWorker::kWindowLines + 1));

    // The cursor far down: the view moves on to its lines and marks its note.
    field_->setFocus(Qt::MouseFocusReason);
    QTextCursor cursor = field_->textCursor();
    const int far = score.size() - 10;  // in the last line: "33221"
    cursor.setPosition(far);
    field_->setTextCursor(cursor);
    QTRY_VERIFY(view_->window().first <= far && far < view_->window().second);
    QCOMPARE(view_->window().second, score.size());
    QCOMPARE(view_->markedCharacter(), far - 1);
    QVERIFY(!view_->noteRect(far - 1).isEmpty());
    // Every bar line and note of the window stands where the whole layout has it.
    QCOMPARE(described(view_), whole.mid(lines - LayoutWorker::kWindowLines - 1));

    // An edit far above the window moves every note after it by a row of four bars, and a fault
    // made there is told: the view, read again only around the edit, still matches the whole
    // layout.
    const struct {
        qsizetype position, removed;
        QString inserted;
    } edits[] = {{0, 0, QStringLiteral("1 2 3 4 ").repeated(4)},
                 {line.size() * 3, 0, QStringLiteral("7+++")},
                 {line.size() * 3, 4, {}}};
    for (const auto& edit : edits) {
        QTextCursor at(field_->document());
        at.setPosition(edit.position);
        at.setPosition(edit.position + edit.removed, QTextCursor::KeepAnchor);
        at.insertText(edit.inserted);
        const QString edited = field_->toPlainText();
        QTRY_COMPARE_WITH_TIMEOUT(view_->score(), edited, 20000);
        QVERIFY(!view_->isPending());
        if (edit.inserted == QStringLiteral("7+++")) {
            // What follows a fault does not play: the view tells the fault, wherever it stands.
            QVERIFY(view_->layout().error);
            QCOMPARE(view_->layout().error->index(), std::size_t(edit.position + 3));
            continue;
        }
        const QStringList wholeEdited =
            describedLayout(sonvaro::typeset::typesetScore(edited.toStdU16String(), options));
        const QStringList shown = described(view_);
        QCOMPARE(shown.size(), qsizetype{LayoutWorker::kWindowLines + 1});
        QCOMPARE(shown, wholeEdited.mid(wholeEdited.size() - shown.size()));
    }
}

// The song's fields as the panel edits them: the view shows the head, the metre and the words,
// and of a long score the lines around the cursor carry the syllables their notes have in the
// whole verse.
void TypesetTest::songFieldsReachTheViewAndTheLinesAroundTheCursor() {
    SongInfo* song = app_->findChild<SongInfo*>();
    QVERIFY(song);
    const QString line = QStringLiteral("1155665 4433221\n");  // 14 notes that sing
    const QString score = line.repeated(ScoreView::kBackgroundChars / line.size() + 100);
    const int lines = score.count(QLatin1Char('\n'));
    QStringList words;
    for (int k = 0; k < 14 * lines; ++k) words << QStringLiteral("s%1").arg(k);
    song->edit([](sonvaro::song::SongFields& fields) {
        fields.title = "Long";
        fields.meter = sonvaro::song::SongMeter{3, 4};
    });
    song->lyricsDocument()->setPlainText(words.join(QLatin1Char(' ')));
    QTRY_COMPARE(view_->layout().header, std::string("1=\u266F"
                                                     "C 3/4 \u2669=123"));
    QCOMPARE(view_->layout().credits, std::vector<std::string>{"Long"});

    field_->setPlainText(score);
    QTRY_COMPARE_WITH_TIMEOUT(view_->score(), score, 20000);
    field_->setFocus(Qt::MouseFocusReason);
    QTextCursor cursor = field_->textCursor();
    const int far = score.size() - 10;  // the last line's sixth note, "6"
    cursor.setPosition(far);
    field_->setTextCursor(cursor);
    QTRY_VERIFY(view_->window().first <= far && far < view_->window().second);
    QVERIFY(view_->window().first > 0);
    const sonvaro::typeset::ScoreLayout& layout = view_->layout();
    QString sung;
    for (const sonvaro::typeset::Mark& mark : layout.marks) {
        if (mark.role == sonvaro::typeset::Mark::Role::Lyric && mark.charIndex == far - 1)
            sung = QString::fromUtf8(layout.textOf(mark));
    }
    QCOMPARE(sung, QStringLiteral("s%1").arg(14 * (lines - 1) + 5));
}

// A song in the songbook notation reaches the view drawn as written, and the painter (the view's,
// the PDF's and the PNG's) inks every sign where the layout put it.
void TypesetTest::songbookSongIsDrawnAsWritten() {
    SongInfo* song = app_->findChild<SongInfo*>();
    QVERIFY(song);
    song->edit([](sonvaro::song::SongFields& fields) {
        fields.meter = sonvaro::song::SongMeter{2, 4};
        fields.notation = sonvaro::song::Notation::Songbook;
    });
    field_->setPlainText(
        QStringLiteral("5 |: \"C\" (1 2) | [1 \"G7\" 3:{5/ 6/ 7/} !fermata! 5 :| [2 \"C\" 1_ |]"));
    const QStringList rows{
        QStringLiteral("[0] 5 |: \"C\"(1 2) | [1. \"G7\"3{5_6_7_} 5@ :|] [2. \"C\"1- |]]")};
    QTRY_COMPARE(described(view_), rows);

    const sonvaro::typeset::ScoreLayout& layout = view_->layout();
    QImage image(qCeil(layout.width), qCeil(layout.height), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        TypesetPainter::paintAll(painter, layout);
    }
    int signs = 0;
    for (const Mark& mark : layout.marks) {
        QRectF box;
        switch (mark.role) {
        case Mark::Role::Chord: box = QRectF(mark.x, mark.y - 9, 10, 9); break;
        case Mark::Role::RepeatDot: box = QRectF(mark.x - 2, mark.y - 2, 4, 4); break;
        case Mark::Role::EndingLine:
        case Mark::Role::TupletBracket:
            box = QRectF(QPointF(mark.x, mark.y), QPointF(mark.x2, mark.y2))
                      .normalized()
                      .adjusted(-1, -1, 1, 1);
            break;
        case Mark::Role::Slur:
        case Mark::Role::Fermata:
            box = QRectF(mark.x, mark.y - 2 * mark.size, mark.x2 - mark.x, 2 * mark.size + 1);
            break;
        default: continue;
        }
        ++signs;
        // Thin lines and curves are antialiased: any pixel well darker than the paper is ink.
        const QImage part = image.copy(box.toAlignedRect());
        int ink = 0;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x) ink += part.pixelColor(x, y).lightness() < 200 ? 1 : 0;
        QVERIFY2(ink > 0, qPrintable(QStringLiteral("no ink for sign %1").arg(static_cast<int>(mark.role))));
    }
    QVERIFY(signs >= 10);
}

QTEST_MAIN(TypesetTest)
#include "typeset_test.moc"
