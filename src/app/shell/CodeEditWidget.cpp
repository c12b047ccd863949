#include "shell/CodeEditWidget.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

#include "platform/app_context.h"
#include "shell/start_state.h"
#include "file/score_document.h"
#include "file/score_file_actions.h"
#ifdef SONVARO_HAVE_IMPORT
#include "file/score_import.h"
#endif
#include "export/score_export.h"
#include "export/score_exports.h"
#include "edit/editor_actions.h"
#include "file/working_dirs.h"
#include "play/playback_controller.h"
#include "play/practice_bar.h"
#include "song_sheet/song_info.h"
#include "song_sheet/song_info_panel.h"
#include "messages/message_panel.h"
#include "messages/user_messages.h"
#include "score/template_to_songbook.h"
#include "song/front_matter.h"
#include "engraved/field_and_view.h"
#include "engraved/score_view.h"
#include "engraved/typeset_panel.h"
#include "shell/about.h"
#include "util/console.h"
#include "play/playback_controls.h"
#include "widgets/RoundButton.h"
#include "edit/score_field.h"
#include "widgets/ToolBar.h"

namespace {

const QString kDefaultScore = QStringLiteral("[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n");
const QString kHelpText = QStringLiteral(
    "谱曲说明：\n1~7 曲调\n# 升半调\n+ 高音\n- 低音\n/ 音长减半\n_ 音长加倍\n. 音长加1/2\n, 音长加1/4");
// Beside the nine lines above, which stay as they are: the rest of the notation and the keys.
const QString kMoreHelpText = QStringLiteral(
    "更多记号：\n0 休止（一拍）\n8 9 更高的两个音\n[p:N] 换乐器（N 为 0~127）\n] 重复前一个音\n"
    "空格、换行和其他字符 休止（音长不变）\n\n按键：\nF5 转换并播放　F6 试听当前行\nF7 从光标处播放　Esc "
    "停止\nF8 或 Ctrl+空格 暂停/继续（不在输入框里时空格也可）\n"
    "Ctrl+N 新建　Ctrl+O 打开\nCtrl+S 保存　Ctrl+Shift+S 另存为");
// In place of the block above while the song is in the songbook notation.
const QString kSongbookHelpText = QStringLiteral(
    "歌本记谱：\n0 休止　b 降半调\n| 小节线　|| 双小节线　|] 终止线\n|: :| 反复　[1 [2 第一、二结尾\n"
    "\"Am7\" 和弦名（写在音前）\n~ 延音线　( ) 圆滑线\n3:{1/ 2/ 3/} 三连音　{5/}1 倚音\n"
    "!fermata! 延长　!breath! 换气　!p! !f! 力度\n!segno! !coda! !fine! !D.C.! !D.S.alcoda! 跳转\n"
    "[key:1=G] [meter:3/4] [tempo:96] [p:N] 变调、拍号、速度、乐器\n% 注释\n\n按键：\nF5 转换并播放　F6 "
    "试听当前行\n"
    "F7 从光标处播放　Esc 停止\nF8 或 Ctrl+空格 暂停/继续（不在输入框里时空格也可）\nCtrl+N 新建　Ctrl+O "
    "打开\nCtrl+S 保存　Ctrl+Shift+S 另存为");
constexpr QRgb kButtonColour = 0xFF909090;
constexpr qreal kButtonWidth = 300, kButtonHeight = 40;
// Where the keyboard is on the page: check boxes and the top bar's buttons get the blue of the
// fields' focus frame (the round buttons and the progress bar draw their own).
const QString kFocusMarks =
    QStringLiteral("QCheckBox, #fileMenuButton, #songInfoButton, #messagesButton, #messageClose {"
                   " border: 1px solid transparent; border-radius: 3px; padding: 1px 3px; }"
                   "QCheckBox:focus, #fileMenuButton:focus, #songInfoButton:focus, #messagesButton:focus,"
                   " #messageClose:focus { border-color: #2196F3; }");

// Pause and resume: keys no field types with. Ctrl+Space is many input methods' switch and may
// never arrive; F8 always does.
QList<QKeySequence> pauseKeys() { return {QKeySequence(Qt::Key_F8), QKeySequence(Qt::CTRL | Qt::Key_Space)}; }

// The controls under `root` that Tab stops at, in the order they were made; a control's own
// parts (a spin box's line edit) are left to it.
QList<QWidget*> tabStops(const QWidget* root) {
    QList<QWidget*> stops;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Popups (a combo box's list) are windows of their own, outside the page's chain.
        if (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy() != nullptr ||
            widget->window() != root->window())
            continue;
        const bool part = std::any_of(stops.cbegin(), stops.cend(),
                                      [widget](const QWidget* stop) { return stop->isAncestorOf(widget); });
        if (!part) stops.append(widget);
    }
    return stops;
}

QLabel* textBlock(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

class CodeEditState : public StartState {
public:
    CodeEditState(AppContext& context, QWidget* parent) : StartState(parent), context_(context) {
        build();
        scoreField_->setScore(kDefaultScore);
        // File actions (new, open, save, export, recovery) are a unit of their own; the page
        // places its menu in the top bar and starts it (a score named at start replaces the
        // default).
        fileActions_ = new ScoreFileActions(
            context_, scoreField_, this, [this](const QString& text) { toast(text); }, this);
        toolBar_->addTrailingWidget(fileActions_->menuButton());
        toolBar_->addTrailingWidget(messages_->reopenButton());
        connect(messages_, &MessagePanel::placeRequested, this, &CodeEditState::showPlace);
        fileActions_->setFaultReport([this](const QString& text) { tellFault(text); });
        exports_ = new ScoreExports(
            *fileActions_, this, [this](const QString& text) { toast(text); }, this);
        exports_->setFaultReport([this](const QString& text) { tellFault(text); });
        exports_->addTo(fileActions_->menu());
#ifdef SONVARO_HAVE_IMPORT
        auto* import = new ScoreImport(
            *fileActions_, [this](const QString& text) { toast(text); }, this);
        import->addTo(fileActions_->menu(), fileActions_->openAction());
#endif
        fileActions_->menu()->addAction(QStringLiteral("导出乐谱…"), this, [this] { exportScore(); });
        fileActions_->menu()->addSeparator();
        fileActions_->menu()->addAction(About::makeAction(this));
        ScoreDocument* document = fileActions_->document();
        placeSongInfo(document->song());
        // The one text every conversion reads: the document's, with the file's line ends.
        typesetPanel_->follow(scoreField_, [document] { return document->conversionText(); });
        // An opened file brings its line ends: the view lays the score out as it now converts.
        connect(document, &ScoreDocument::replaced, typesetPanel_, &TypesetPanel::refresh);

        actions_ = new EditorActions(
            context_, document, [this] { return scoreField_->baseOffset(); }, report(), this);
        wireActions();
        // The speed's beats per minute count from the song's tempo.
        auto showTempo = [this, document] {
            actions_->playback()->setBaseMicrosecondsPerBeat(
                sonvaro::song::microsecondsPerBeat(document->song()->fields()));
        };
        connect(document->song(), &SongInfo::changed, this, showTempo);
        showTempo();
        // What plays is out of date once the song's fields change, as once its text does.
        auto followFields = [this, document] {
            actions_->playback()->setSongFields(QString::fromStdU16String(
                sonvaro::song::writeSongFile(document->song()->fields(), std::u16string_view())));
        };
        connect(document->song(), &SongInfo::changed, this, followFields);
        followFields();
        // Another score: nothing of the last one's playback stays on show.
        connect(document, &ScoreDocument::replaced, actions_->playback(),
                &PlaybackController::forgetConverted);
        // The typeset view and its export show the song's head, key, metre, tempo and lyrics.
        auto showSong = [this, document] {
            typesetPanel_->view()->setSongFields(document->song()->fields());
        };
        connect(document->song(), &SongInfo::changed, this, showSong);
        showSong();

        // On the controls themselves: a sheet on the page would cut the fields' font off from
        // the page's.
        for (QWidget* control : findChildren<QWidget*>()) {
            if (qobject_cast<QCheckBox*>(control) || control == fileActions_->menuButton() ||
                control == songInfoButton_ || control == messages_->reopenButton() ||
                control->objectName() == QStringLiteral("messageClose"))
                control->setStyleSheet(kFocusMarks);
        }
        orderTabStops();

        QTimer::singleShot(0, fileActions_, &ScoreFileActions::start);
        // Started, not awaited: the page is usable at once and the actions cope with an unset
        // cache folder.
        QTimer::singleShot(0, this, [this] { WorkingDirs::initDirs(context_, report()); });
    }

protected:
    QWidget* buildWidget() override {
        auto* content = new QWidget(this);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        toolBar_ = new ToolBar(
            QStringLiteral("Sonvaro - Kestrin 制作"), std::nullopt, [this] { window()->close(); }, content);
        column->addWidget(toolBar_);

        // A window shorter than the page's least height scrolls; a taller one gives the field and
        // the view the room.
        auto* scroll = new QScrollArea(content);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Presses that no control takes go to the page frame (which drops the field's focus),
        // not to the scroll area, which would otherwise take the focus itself.
        scroll->setFocusPolicy(Qt::NoFocus);
        auto* form = new QWidget(scroll);
        form->setObjectName(QStringLiteral("form"));
        auto* layout = new QVBoxLayout(form);
        layout->setContentsMargins(16, 8, 16, 16);
        layout->setSpacing(0);

        // The song's title, key, metre and tempo, shown when the top bar's 乐曲信息 asks for them.
        songBox_ = new QGroupBox(QStringLiteral("乐曲信息"), form);
        songBox_->setObjectName(QStringLiteral("songInfoBox"));
        songBox_->hide();
        layout->addWidget(songBox_);
        messages_ = new MessagePanel(form);
        layout->addWidget(messages_);
        layout->addSpacing(4);
        layout->addWidget(textBlock(QStringLiteral("输入曲谱:"), QStringLiteral("label"), form));
        layout->addSpacing(6);
        fieldAndView_ = new FieldAndView(form);
        // The lyrics under the score they are sung to.
        auto* fieldColumn = new QWidget(fieldAndView_);
        fieldColumn->setObjectName(QStringLiteral("scoreAndLyrics"));
        auto* fieldBox = new QVBoxLayout(fieldColumn);
        fieldBox->setContentsMargins(0, 0, 0, 0);
        fieldBox->setSpacing(6);
        scoreField_ = new ScoreField(fieldColumn);
        fieldBox->addWidget(scoreField_, 1);
        fieldBox->addSpacing(4);
        fieldBox->addWidget(textBlock(QStringLiteral("歌词:"), QStringLiteral("lyricsLabel"), fieldColumn));
        lyricsField_ = new QPlainTextEdit(fieldColumn);
        lyricsField_->setObjectName(QStringLiteral("lyricsField"));
        // Tab goes on to the next control, as in the score field: a tab is no lyric.
        lyricsField_->setTabChangesFocus(true);
        lyricsField_->setPlaceholderText(QStringLiteral(
            "每个汉字唱一个音（休止不占字）；_ 把上一个字延长一个音，* 空过一个音；空一行是下一段"));
        lyricsField_->setMinimumHeight(lyricsField_->fontMetrics().lineSpacing() * kLyricsLines +
                                       2 * lyricsField_->frameWidth() + 8);
        fieldBox->addWidget(lyricsField_, 1);
        typesetPanel_ = new TypesetPanel(fieldAndView_);
        fieldAndView_->place(fieldColumn, typesetPanel_);
        layout->addWidget(fieldAndView_, 1);
        layout->addSpacing(16);

        // Under the field and the view: the actions and the help, one above the other in a narrow
        // window, side by side in a wide one. Their place depends on the window only.
        auto* below = new QWidget(form);
        below->setObjectName(QStringLiteral("actionsAndHelp"));
        belowBox_ = new QBoxLayout(QBoxLayout::TopToBottom, below);
        belowBox_->setContentsMargins(0, 0, 0, 0);
        belowBox_->setSpacing(16);
        auto* buttons = new QWidget(below);
        buttons->setObjectName(QStringLiteral("actions"));
        buttonColumn_ = new QVBoxLayout(buttons);
        buttonColumn_->setContentsMargins(0, 0, 0, 0);
        buttonColumn_->setSpacing(10);
        belowBox_->addWidget(buttons, 0, Qt::AlignTop);

        auto* helpColumn = new QWidget(below);
        auto* helpBox = new QHBoxLayout(helpColumn);
        helpBox->setContentsMargins(0, 0, 0, 0);
        helpBox->setSpacing(24);
        helpBox->addWidget(textBlock(kHelpText, QStringLiteral("help"), helpColumn), 0, Qt::AlignTop);
        moreHelp_ = textBlock(kMoreHelpText, QStringLiteral("moreHelp"), helpColumn);
        helpBox->addWidget(moreHelp_, 0, Qt::AlignTop);
        helpBox->addStretch(1);
        belowBox_->addWidget(helpColumn, 0, Qt::AlignTop);
        layout->addWidget(below, 0);

        scroll->setWidget(form);
        column->addWidget(scroll, 1);
        return content;
    }

    // A fault stays on show until read (the toast draws the eye to it).
    void tellFault(const QString& text) override {
        toast(text);
        messages_->tell(text);
    }

    // Space where no control takes it (the page, the view, the progress bar): pause and resume.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
            if (!event->isAutoRepeat()) actions_->playback()->togglePause();
            event->accept();
            return;
        }
        StartState::keyPressEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override {
        StartState::resizeEvent(event);
        const bool wide = event->size().width() >= FieldAndView::kSideBySideWidth;
        fieldAndView_->setSideBySide(wide);
        belowBox_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }

private:
    // The 乐曲信息 panel (opened from the top bar) and the lyrics field, both on the document's
    // song fields.
    void placeSongInfo(SongInfo* song) {
        auto* box = new QVBoxLayout(songBox_);
        auto* panel = new SongInfoPanel(song, songBox_);
        box->addWidget(panel);
        connect(panel, &SongInfoPanel::rewriteAsSongbookRequested, this,
                [this, song] { rewriteAsSongbook(song); });
        // The help shows the notation in use.
        auto showNotation = [this, song] {
            const bool songbook = song->fields().notation == sonvaro::song::Notation::Songbook;
            moreHelp_->setText(songbook ? kSongbookHelpText : kMoreHelpText);
        };
        connect(song, &SongInfo::changed, this, showNotation);
        showNotation();
        lyricsField_->setDocument(song->lyricsDocument());
        auto* toggle = new QToolButton(this);
        toggle->setObjectName(QStringLiteral("songInfoButton"));
        toggle->setText(QStringLiteral("乐曲信息"));
        toggle->setToolTip(QStringLiteral("标题、词曲作者、调、拍号和速度"));
        toggle->setCheckable(true);
        toggle->setAutoRaise(true);
        toggle->setFocusPolicy(Qt::TabFocus);
        songInfoButton_ = toggle;
        connect(toggle, &QToolButton::toggled, songBox_, &QWidget::setVisible);
        toolBar_->addTrailingWidget(toggle);
    }

    // The score in the template's notation rewritten as songbook notation playing the same notes;
    // one edit of the field, so Qt's undo takes it back.
    void rewriteAsSongbook(SongInfo* song) {
        try {
            const sonvaro::score::SongbookRewrite rewrite = sonvaro::score::rewriteAsSongbook(
                scoreField_->toPlainText().toStdU16String(), song->fields());
            QTextCursor cursor(scoreField_->document());
            cursor.select(QTextCursor::Document);
            cursor.insertText(QString::fromStdU16String(rewrite.score));
            song->edit([&](sonvaro::song::SongFields& fields) {
                fields.notation = rewrite.fields.notation;
                fields.key = rewrite.fields.key;
                fields.meter = rewrite.fields.meter;
                fields.tempo = rewrite.fields.tempo;
            });
            toast(QStringLiteral("已转为歌本记谱"));
        } catch (const sonvaro::ScoreError& error) {
            Console::line(QStringLiteral("转为歌本记谱失败 ") + QString::fromStdString(error.what()));
            toast(QStringLiteral("转为歌本记谱失败：") + UserMessages::scoreError(error));
        }
    }

    void wireActions() {
        const struct {
            QString label;
            void (EditorActions::*action)();
        } buttons[] = {
            {QStringLiteral("转换"), &EditorActions::convert},
            {QStringLiteral("播放"), &EditorActions::play},
            {QStringLiteral("试听当前行"), &EditorActions::previewCurrentLine},
            {QStringLiteral("分享"), &EditorActions::share},
        };
        QWidget* parent = buttonColumn_->parentWidget();
        for (const auto& button : buttons) {
            buttonColumn_->addWidget(new RoundButton(
                                         button.label, QColor(kButtonColour),
                                         [this, action = button.action] { (actions_->*action)(); },
                                         kButtonWidth, kButtonHeight, parent),
                                     0, Qt::AlignHCenter);
        }
        // Beside the four actions: export the typeset score.
        buttonColumn_->addWidget(new RoundButton(
                                     QStringLiteral("导出乐谱…"), QColor(kButtonColour),
                                     [this] { exportScore(); }, kButtonWidth, kButtonHeight, parent),
                                 0, Qt::AlignHCenter);
        buttonColumn_->addWidget(new PlaybackControls(
            actions_->playback(), [this] { actions_->playFromCursor(); }, parent));
        buttonColumn_->addWidget(new PracticeBar(actions_->playback(), parent));
        static const QStringList transport{QStringLiteral("播放"), QStringLiteral("从光标处播放"),
                                           QStringLiteral("暂停")};
        for (auto* button : parent->findChildren<QAbstractButton*>()) {
            if (transport.contains(button->text()))
                connect(button, &QAbstractButton::clicked, this, [this] { handKeysToPause(); });
        }

        PlaybackController* playback = actions_->playback();
        connect(playback, &PlaybackController::soundingChanged, scoreField_, &ScoreField::setSounding);
        connect(playback, &PlaybackController::soundingChanged, typesetPanel_->view(),
                &ScoreView::setSounding);
        connect(playback, &PlaybackController::passageChanged, typesetPanel_->view(), &ScoreView::setPassage);
        connect(playback, &PlaybackController::staleChanged, typesetPanel_->view(),
                &ScoreView::setPlayingStale);
        // The playback keeps the field's text and selection: the highlight shows only on the text
        // that was converted, and a selection is the passage to play.
        playback->setFieldText(scoreField_->toPlainText());
        connect(scoreField_, &QPlainTextEdit::textChanged, playback,
                [this, playback] { playback->setFieldText(scoreField_->toPlainText()); });
        // Before playback too, the view shades the selection: the passage 播放 would play.
        const auto shadeSelection = [this, playback] {
            if (playback->isPlaying()) return;  // the passage playing is shown
            const QTextCursor cursor = scoreField_->textCursor();
            const bool any = cursor.hasSelection();
            typesetPanel_->view()->setPassage(any ? cursor.selectionStart() : -1,
                                              any ? cursor.selectionEnd() : -1);
        };
        connect(scoreField_, &QPlainTextEdit::selectionChanged, playback, [this, playback, shadeSelection] {
            const QTextCursor cursor = scoreField_->textCursor();
            playback->setSelection(cursor.selectionStart(), cursor.selectionEnd());
            shadeSelection();
        });
        connect(playback, &PlaybackController::playingChanged, this, shadeSelection);
        // Pause and resume wherever the focus is, the text fields included. Space does it too
        // where no control takes it (keyPressEvent): in a field it types, on a button it presses.
        for (const QKeySequence& keys : pauseKeys()) {
            auto* pauseKey = new QShortcut(keys, this);
            pauseKey->setContext(Qt::WidgetWithChildrenShortcut);
            connect(pauseKey, &QShortcut::activated, playback, &PlaybackController::togglePause);
        }

        // The keys work anywhere on the page, the score field included.
        const struct {
            Qt::Key key;
            void (EditorActions::*action)();
        } shortcuts[] = {
            {Qt::Key_F5, &EditorActions::convertAndPlay},
            {Qt::Key_F6, &EditorActions::previewCurrentLine},
            {Qt::Key_F7, &EditorActions::playFromCursor},
            {Qt::Key_Escape, &EditorActions::stop},
        };
        for (const auto& shortcut : shortcuts) {
            auto* key = new QShortcut(QKeySequence(shortcut.key), this);
            key->setContext(Qt::WidgetWithChildrenShortcut);
            connect(key, &QShortcut::activated, actions_, shortcut.action);
        }
    }

    // The place a message names (lines and columns from 1) in the score field.
    void showPlace(int line, int column) {
        const QTextBlock block = scoreField_->document()->findBlockByNumber(line - 1);
        if (!block.isValid()) return;
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + qBound(0, column - 1, block.length() - 1));
        scoreField_->setFocus(Qt::OtherFocusReason);
        scoreField_->setTextCursor(cursor);
        scoreField_->ensureCursorVisible();
    }

    // Tab and Shift+Tab go through the page as it reads: the top bar, the song's fields when
    // shown, the score and its lyrics, then the actions and the playback controls.
    void orderTabStops() {
        QList<QWidget*> order{toolBar_->backArea(), fileActions_->menuButton(), messages_->reopenButton(),
                              songInfoButton_};
        order += tabStops(songBox_);
        order += tabStops(messages_);
        order += {scoreField_, lyricsField_};
        order += tabStops(buttonColumn_->parentWidget());
        for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
    }

    // After a click on 播放, 从光标处播放 or 暂停 the keys go to 暂停, so Space pauses and
    // resumes; the score field keeps its cursor and selection for the next play.
    void handKeysToPause() {
        auto* pause = findChild<QAbstractButton*>(QStringLiteral("pause"));
        if (pause && !pause->hasFocus()) pause->setFocus(Qt::ShortcutFocusReason);
    }

    // The typeset score into a file, proposed beside the score under its name.
    void exportScore() {
        guarded(QStringLiteral("导出失败"), [this] {
            if (const std::optional<QString> told = ScoreExport::exportWithDialog(
                    this, fileActions_->document()->conversionText(),
                    fileActions_->suggestedPath(QStringLiteral(".pdf")),
                    typesetPanel_->view()->textLinesStartSystems(), typesetPanel_->view()->songFields())) {
                Console::line(*told);
                toast(*told);
            }
        });
    }

    AppContext& context_;
    static constexpr int kLyricsLines = 3;

    ScoreField* scoreField_ = nullptr;
    QLabel* moreHelp_ = nullptr;
    QPlainTextEdit* lyricsField_ = nullptr;
    QGroupBox* songBox_ = nullptr;
    MessagePanel* messages_ = nullptr;
    QToolButton* songInfoButton_ = nullptr;
    TypesetPanel* typesetPanel_ = nullptr;
    FieldAndView* fieldAndView_ = nullptr;
    QBoxLayout* belowBox_ = nullptr;
    QVBoxLayout* buttonColumn_ = nullptr;
    ToolBar* toolBar_ = nullptr;
    ScoreFileActions* fileActions_ = nullptr;
    ScoreExports* exports_ = nullptr;
    EditorActions* actions_ = nullptr;
};

}  // namespace

CodeEditWidget::CodeEditWidget(AppContext& context, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CodeEditWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CodeEditState(context, this));
}
