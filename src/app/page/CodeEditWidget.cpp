#include "page/CodeEditWidget.h"

#include <QByteArrayView>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>
#include <QSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <span>
#include <string>

#include "BaseConfig.h"
#include "base/StartWidget.h"
#include "document/score_document.h"
#include "document/score_file_actions.h"
#include "midi/atomic_file.h"
#include "page/current_line.h"
#include "platform/platform_services.h"
#include "playback/playback_controller.h"
#include "tool/MidiCreate.h"
#include "tool/score_error.h"
#include "tool/score_timeline.h"
#include "typeset/field_and_view.h"
#include "typeset/score_view.h"
#include "typeset/typeset_panel.h"
#include "util/console.h"
#include "util/file_system_path.h"
#include "util/PlayUtil.h"
#include "util/user_messages.h"
#include "view/RoundButton.h"
#include "view/score_field.h"
#include "view/ToolBar.h"

namespace {

const QString kDefaultScore = QStringLiteral("[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n");
const QString kHelpText = QStringLiteral(
    "谱曲说明：\n1~7 曲调\n# 升半调\n+ 高音\n- 低音\n/ 音长减半\n_ 音长加倍\n. 音长加1/2\n, 音长加1/4");
constexpr QRgb kButtonColour = 0xFF909090;
constexpr qreal kButtonWidth = 300, kButtonHeight = 40;

QString describe(const QDir& dir) { return QStringLiteral("Directory: '%1'").arg(dir.path()); }

class CodeEditState : public StartState {
public:
    explicit CodeEditState(QWidget* parent) : StartState(parent) {
        build();
        scoreController_->setScore(kDefaultScore);
        // File actions (open, save, export, recovery) are a unit of their own; the page places
        // its menu in the top bar and starts it (a score named at start replaces the default).
        fileActions_ = new ScoreFileActions(
            scoreController_, this, [this](const QString& text) { toast(text); }, this);
        toolBar_->addTrailingWidget(fileActions_->menuButton());
        // An opened file brings its line ends: the view lays the score out as it now converts.
        connect(fileActions_->document(), &ScoreDocument::replaced, typesetPanel_, &TypesetPanel::refresh);
        QTimer::singleShot(0, fileActions_, &ScoreFileActions::start);
        // The typeset score's export joins the file actions too (its button stays beside the others).
        fileActions_->menu()->addAction(QStringLiteral("导出乐谱…"), this, [this] { exportScore(); });
        // Started, not awaited: the page is usable at once and the actions cope with an unset
        // cache folder.
        QTimer::singleShot(0, this, [this] { initDirs(); });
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

        layout->addWidget(itemName(QStringLiteral("输入曲谱:"), form));
        layout->addSpacing(6);
        // The typeset view follows the field (its text, its cursor, clicks on notes), under it
        // or, in a wide window, beside it.
        auto* fieldAndView = new FieldAndView(form);
        scoreController_ = new ScoreField(fieldAndView);
        typesetPanel_ = new TypesetPanel(fieldAndView);
        typesetPanel_->follow(scoreController_, [this] { return scoreText(); });
        fieldAndView->place(scoreController_, typesetPanel_);
        layout->addWidget(fieldAndView);
        layout->addSpacing(16);

        const struct {
            QString label;
            void (CodeEditState::*action)();
        } buttons[] = {
            {QStringLiteral("转换"), &CodeEditState::convert},
            {QStringLiteral("播放"), &CodeEditState::play},
            {QStringLiteral("试听当前行"), &CodeEditState::previewCurrentLine},
            {QStringLiteral("分享"), &CodeEditState::share},
        };
        for (const auto& button : buttons) {
            auto* roundButton = new RoundButton(
                button.label, QColor(kButtonColour), [this, action = button.action] { (this->*action)(); },
                kButtonWidth, kButtonHeight, form);
            layout->addWidget(roundButton, 0, Qt::AlignHCenter);
            layout->addSpacing(10);
        }
        // Beside the four actions: export the typeset score.
        layout->addWidget(new RoundButton(
                              QStringLiteral("导出乐谱…"), QColor(kButtonColour), [this] { exportScore(); },
                              kButtonWidth, kButtonHeight, form),
                          0, Qt::AlignHCenter);
        layout->addSpacing(10);

        buildPlaybackControls(form, layout);

        layout->addSpacing(8);
        auto* help = new QLabel(kHelpText, form);
        help->setObjectName(QStringLiteral("help"));
        help->setTextFormat(Qt::PlainText);
        layout->addWidget(help);
        layout->addStretch(1);

        scroll->setWidget(form);
        column->addWidget(scroll, 1);
        return content;
    }

private:
    static QLabel* itemName(const QString& name, QWidget* parent) {
        auto* label = new QLabel(name, parent);
        label->setTextFormat(Qt::PlainText);
        return label;
    }

    // The score as its file reads (its own line ends): what converts, byte for byte as sonvaro-cli.
    QString scoreText() const {
        return fileActions_ ? fileActions_->document()->conversionText() : scoreController_->toPlainText();
    }

    // Formed afresh by every action: the cache folder may have been set up meanwhile.
    static QString outputPath() {
        if (!BaseConfig::cacheDir) throw std::runtime_error("缓存目录还没有准备好，请稍后再试");
        return BaseConfig::cacheDir->path() + QStringLiteral("/output.mid");
    }

    // Converts `score` (a part of the field's text starting at `offset`) into the output file.
    // Throws ScoreError with the position in the whole text.
    void convertInto(const QString& path, const std::u16string& text, std::size_t offset,
                     std::size_t length) {
        const std::u16string_view score = std::u16string_view(text).substr(offset, length);
        try {
            sonvaro::ScoreTimeline timeline;
            sonvaro::MidiCreate().makeTextToMidi(score, toFileSystemPath(path), Console::stream(), &timeline);
            timeline.dropCarriageReturns(score);  // a CR LF file converts with its CRs; the field has none
            playback_->setConverted(path, timeline, static_cast<int>(offset));
        } catch (const sonvaro::ScoreError& error) {
            if (offset == 0) throw;
            throw error.movedTo(text, offset + error.index());
        }
    }

    void runConversion(const QString& failurePrefix, const std::function<void()>& action) {
        try {
            action();
        } catch (const sonvaro::ScoreError& error) {
            Console::line(failurePrefix + QLatin1Char(' ') + QString::fromStdString(error.what()));
            toast(failurePrefix + QStringLiteral("：") + UserMessages::scoreError(error));
        }
    }

    void convert() {
        guarded(QStringLiteral("转换失败"), [this] {
            runConversion(QStringLiteral("转换失败"), [this] {
                const QString path = outputPath();
                const std::u16string text = scoreText().toStdU16String();
                convertInto(path, text, 0, text.size());
                toast(QStringLiteral("转换成功，保存在缓存目录下"));
            });
        });
    }

    void exportScore() {
        guarded(QStringLiteral("导出失败"), [this] {
            const QString folder = BaseConfig::docDir ? BaseConfig::docDir->path() : QDir::homePath();
            if (const std::optional<QString> told = typesetPanel_->exportScore(scoreText(), folder)) {
                Console::line(*told);
                toast(*told);
            }
        });
    }

    void play() {
        guarded(QStringLiteral("播放失败"), [this] { startPlayback(outputPath()); });
    }

    void previewCurrentLine() {
        const QString failure = QStringLiteral("试听当前行失败");
        guarded(failure, [this, failure] {
            const std::u16string text = scoreController_->toPlainText().toStdU16String();
            const std::optional<LineRange> range = currentLineRange(text, scoreController_->baseOffset());
            if (!range) {
                reportFailure(failure, QStringLiteral("请先把光标放在要试听的那一行"));
                return;
            }
            Console::line(QStringLiteral("start = %1 end=%2").arg(range->start).arg(range->end));
            runConversion(failure, [&] {
                const QString path = outputPath();
                convertInto(path, text, static_cast<std::size_t>(range->start),
                            static_cast<std::size_t>(range->end - range->start));
                startPlayback(path);
            });
        });
    }

    void startPlayback(const QString& path, std::int64_t startTick = 0) {
        if (BaseConfig::platform == QLatin1String("android") ||
            BaseConfig::platform == QLatin1String("ios")) {
            QPointer<CodeEditState> self(this);
            PlayUtil::playSoundWithPath(path, [self](const PlayUtil::Failure& failure) {
                if (self) self->playbackFailed(failure.code, failure.message, failure.reason);
            });
            return;
        }
        playback_->play(path, startTick);
    }

    // The technical text goes to the console; the user reads the reason in Chinese.
    void playbackFailed(const QString& code, const QString& message, const QString& reason) {
        Console::line(QStringLiteral("播放失败 %1: %2").arg(code, message));
        toast(QStringLiteral("播放失败：") +
              UserMessages::playFailure(PlayUtil::Failure{code, message, reason}));
    }

    // --- Steering the playback: stop, from the cursor, speed, loop, and their keys -----------
    void buildPlaybackControls(QWidget* form, QVBoxLayout* layout) {
        playback_ = new PlaybackController(this);
        connect(playback_, &PlaybackController::soundingChanged, scoreController_, &ScoreField::setSounding);
        connect(playback_, &PlaybackController::soundingChanged, typesetPanel_->view(),
                &ScoreView::setSounding);
        connect(playback_, &PlaybackController::failed, this, &CodeEditState::playbackFailed);

        auto* row = new QHBoxLayout();
        row->addStretch(1);
        row->addWidget(new RoundButton(
            QStringLiteral("停止"), QColor(kButtonColour), [this] { playback_->stop(); },
            kButtonWidth / 2 - 5, kButtonHeight, form));
        row->addSpacing(10);
        row->addWidget(new RoundButton(
            QStringLiteral("从光标处播放"), QColor(kButtonColour), [this] { playFromCursor(); },
            kButtonWidth / 2 - 5, kButtonHeight, form));
        row->addStretch(1);
        layout->addLayout(row);
        // Speed and loop on a row of their own: beside the two buttons they would widen the page
        // past the window's 480 px.
        row = new QHBoxLayout();
        row->addStretch(1);
        auto* speed = new QSpinBox(form);
        speed->setObjectName(QStringLiteral("speed"));
        speed->setRange(PlaybackController::kMinSpeed, PlaybackController::kMaxSpeed);
        speed->setSingleStep(25);
        speed->setValue(playback_->speed());
        speed->setPrefix(QStringLiteral("速度 "));
        speed->setSuffix(QStringLiteral(" %"));
        speed->setToolTip(QStringLiteral("播放速度（25%～400%），只改变听到的快慢，不改变文件"));
        auto* bpm = new QLabel(form);
        bpm->setObjectName(QStringLiteral("bpm"));
        const auto showBpm = [bpm](int percent) {
            bpm->setText(QStringLiteral("每分钟 %1 拍").arg(PlaybackController::beatsPerMinute(percent)));
        };
        showBpm(speed->value());
        connect(speed, &QSpinBox::valueChanged, this, [this, showBpm](int percent) {
            showBpm(percent);
            playback_->setSpeed(percent);
        });
        auto* loop = new QCheckBox(QStringLiteral("循环"), form);
        loop->setObjectName(QStringLiteral("loop"));
        loop->setToolTip(QStringLiteral("播完后从头再播"));
        connect(loop, &QCheckBox::toggled, playback_, &PlaybackController::setLoop);
        row->addWidget(speed);
        row->addSpacing(8);
        row->addWidget(bpm);
        row->addSpacing(16);
        row->addWidget(loop);
        row->addStretch(1);
        layout->addLayout(row);
        // The keys, told where the controls are (the page's help text stays as it is).
        const QString keys = QStringLiteral("F5 转换并播放　F6 试听当前行　F7 从光标处播放　Esc 停止");
        for (QWidget* control : std::initializer_list<QWidget*>{speed, loop})
            control->setToolTip(control->toolTip() + QLatin1Char('\n') + keys);
        form->setToolTip(keys);
        layout->addSpacing(10);

        // The keys work anywhere on the page, the score field included.
        const struct {
            Qt::Key key;
            void (CodeEditState::*action)();
        } shortcuts[] = {
            {Qt::Key_F5, &CodeEditState::convertAndPlay},
            {Qt::Key_F6, &CodeEditState::previewCurrentLine},
            {Qt::Key_F7, &CodeEditState::playFromCursor},
            {Qt::Key_Escape, &CodeEditState::stopPlayback},
        };
        for (const auto& shortcut : shortcuts) {
            auto* action = new QShortcut(QKeySequence(shortcut.key), this);
            action->setContext(Qt::WidgetWithChildrenShortcut);
            connect(action, &QShortcut::activated, this,
                    [this, method = shortcut.action] { (this->*method)(); });
        }
    }

    void stopPlayback() { playback_->stop(); }

    void convertAndPlay() {
        const QString failure = QStringLiteral("播放失败");
        guarded(failure, [this, failure] {
            runConversion(failure, [this] {
                const QString path = outputPath();
                const std::u16string text = scoreController_->toPlainText().toStdU16String();
                convertInto(path, text, 0, text.size());
                startPlayback(path);
            });
        });
    }

    // Converts the whole score and starts at the note under the cursor: a seek in the player, so
    // the instrument set before the cursor still applies.
    void playFromCursor() {
        const QString failure = QStringLiteral("从光标处播放失败");
        guarded(failure, [this, failure] {
            const int cursor = scoreController_->baseOffset();
            if (cursor < 0) {
                reportFailure(failure, QStringLiteral("请先把光标放在要开始播放的地方"));
                return;
            }
            runConversion(failure, [this, cursor] {
                const QString path = outputPath();
                const std::u16string text = scoreController_->toPlainText().toStdU16String();
                convertInto(path, text, 0, text.size());
                startPlayback(path, playback_->tickAtCursor(cursor).value_or(0));
            });
        });
    }

    void share() {
        guarded(QStringLiteral("分享失败"), [this] {
            const QString path = outputPath();
            Console::line(QStringLiteral("分享 ") + path);
            if (BaseConfig::platform == QLatin1String("windows")) {
                win_shareFile(path);
            } else {
                shareSheet(path);
            }
        });
    }

    // Shows the file selected in the Windows file manager. explorer.exe is started directly,
    // with the path as part of one argument: no shell ever reads it.
    void win_shareFile(const QString& path) {
        QString nativePath = path;
        nativePath.replace(QLatin1Char('/'), QLatin1Char('\\'));
        QPointer<CodeEditState> self(this);
        platform::services().runProcess(
            QStringLiteral("explorer.exe"), {QStringLiteral("/select,") + nativePath},
            [self, nativePath](std::optional<QString> error) {
                if (error && self) {
                    self->reportFailure(QStringLiteral("分享失败"), UserMessages::noFileManager(nativePath),
                                        *error);
                }
            });
    }

    // The desktop's share sheet: reveal the file in the file manager, or at least open its folder.
    void shareSheet(const QString& path) {
        if (BaseConfig::platform == QLatin1String("android") ||
            BaseConfig::platform == QLatin1String("ios")) {
            shareOnPhone(path);
            return;
        }
        const QUrl file = QUrl::fromLocalFile(path);
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
        QPointer<CodeEditState> self(this);
        const QString nativePath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        platform::services().fileManagerShowItems(
            {file.toString(QUrl::FullyEncoded)}, [self, folder, nativePath](std::optional<QString> error) {
                if (!error) return;
                if (!platform::services().openUrl(folder) && self) {
                    // The user can still find the file: the toast gives its full path.
                    self->reportFailure(QStringLiteral("分享失败"), UserMessages::noFileManager(nativePath),
                                        QStringLiteral("无法打开文件管理器（%1）").arg(*error));
                }
            });
    }

    // A phone's share sheet, offering the file; a build without one says so, with the file's path.
    void shareOnPhone(const QString& path) {
        QPointer<CodeEditState> self(this);
        const QString nativePath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
        platform::services().shareFileOnPhone(path, [self, nativePath](std::optional<QString> error) {
            if (error && self) {
                self->reportFailure(QStringLiteral("分享失败"), UserMessages::noShareSheet(nativePath),
                                    *error);
            }
        });
    }

    // Prepares the working folders and copies the example file into the cache folder.
    void initDirs() {
        guarded(QStringLiteral("工作目录准备失败"), [this] {
            platform::Services& os = platform::services();
            const QDir cacheDir = os.temporaryDirectory();
            Console::line(QStringLiteral("externalCacheDirectories ") + describe(cacheDir));
            BaseConfig::cacheDir = cacheDir;

#if defined(Q_OS_WIN) || defined(Q_OS_IOS)
            BaseConfig::docDir = os.applicationDocumentsDirectory();
#else
            const std::optional<QDir> external = os.externalStorageDirectory();
            BaseConfig::docDir = external ? *external : os.applicationSupportDirectory();
#endif
            Console::line(QStringLiteral("docDir ") + describe(*BaseConfig::docDir));

            for (const QDir& dir : {*BaseConfig::cacheDir, *BaseConfig::docDir}) {
                if (dir.exists()) continue;
                // Private to the user: nobody else may plant or read what we write there.
                // A folder that cannot be made is told, and the rest goes on.
                if (!QDir().mkpath(dir.path()) ||
                    !QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner)) {
                    reportFailure(QStringLiteral("工作目录准备失败"),
                                  QStringLiteral("无法创建 ") + QDir::toNativeSeparators(dir.path()));
                }
            }

            QFile asset(QStringLiteral(":/assets/example.mid"));
            if (!asset.open(QIODevice::ReadOnly)) {
                throw std::runtime_error("the example asset assets/example.mid is missing");
            }
            const QByteArray bytes = asset.readAll();
            writeToFile(QByteArrayView(bytes), BaseConfig::cacheDir->path() + QStringLiteral("/example.mid"));
        });
    }

    // Writes exactly the bytes of `data` (a view: its own offset and length) to `path`.
    static void writeToFile(QByteArrayView data, const QString& path) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(data.data());
        sonvaro::writeFileAtomically(
            toFileSystemPath(path),
            std::span<const std::uint8_t>(first, static_cast<std::size_t>(data.size())));
    }

    ScoreField* scoreController_ = nullptr;
    PlaybackController* playback_ = nullptr;
    TypesetPanel* typesetPanel_ = nullptr;
    ToolBar* toolBar_ = nullptr;
    ScoreFileActions* fileActions_ = nullptr;
};

}  // namespace

CodeEditWidget::CodeEditWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CodeEditWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CodeEditState(this));
}
