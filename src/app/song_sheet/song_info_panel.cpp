/*
 * Builds the form that edits a song's fields and keeps it in step with a SongInfo. An edit goes
 * from a control's signal through a lambda or keyChosen() into song_->edit(); a song replaced from
 * outside comes in through showSong(), which refills the controls. Both directions share showing_:
 * while showSong() fills, the flag keeps the controls' signals from being written back as edits.
 * Index 0 of the key and metre boxes and the lowest tempo stand for an unset field.
 */
#include "song_sheet/song_info_panel.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QPushButton>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

#include <string>

#include "song/front_matter.h"
#include "song_sheet/song_info.h"

namespace {

using sonvaro::song::SongFields;
using sonvaro::song::SongKey;
using sonvaro::song::SongMeter;

// The keys in the order of the keyboard, each black key under both its names.
const char16_t* const kKeys[] = {u"C",  u"#C", u"bD", u"D",  u"#D", u"bE", u"E",  u"F", u"#F",
                                 u"bG", u"G",  u"#G", u"bA", u"A",  u"#A", u"bB", u"B"};
// These strings serve as item data too, and showSong() looks a song's metre up by
// SongMeter::text(), so a new entry has to be spelt as text() writes it, or the same metre would
// get a second item.
const char* const kMeters[] = {"2/4",  "3/4", "4/4", "3/8", "6/8", "9/8",
                               "12/8", "2/2", "3/2", "5/4", "6/4", "1/4"};

// "1=♭B" for a key without its octave: the label and the item's data.
QString keyLabel(const SongKey& key) {
    // Works on a copy with the octave zeroed, so a key shifted by 2 and the same key unshifted
    // give one label and find one item; octave_ shows the shift.
    SongKey plain = key;
    plain.octaveShift = 0;
    return QString::fromStdString(plain.text());
}

QLineEdit* textField(const QString& name, const QString& placeholder, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setClearButtonEnabled(true);
    return edit;
}

// The item whose data is `value`, added before the first item past it when the list lacks it.
int itemFor(QComboBox* box, const QString& label) {
    int at = box->findData(label);
    if (at < 0) {
        box->addItem(label, label);
        at = box->count() - 1;
    }
    return at;
}

}  // namespace

// Each combo and spin box is filled and given its range before its signal is connected: Qt selects
// the first item added to an empty box and moves a spin box's value into its range, and with
// showing_ still false either would reach the song as an edit. The panel does not own song, which
// must outlive its edits.
SongInfoPanel::SongInfoPanel(SongInfo* song, QWidget* parent) : QWidget(parent), song_(song) {
    setObjectName(QStringLiteral("songInfoPanel"));
    // The texts and the music's fields: two columns in a wide window, one under the other else.
    columns_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    columns_->setContentsMargins(0, 0, 0, 0);
    columns_->setSpacing(16);
    auto* form = new QFormLayout();
    auto* music = new QFormLayout();
    for (QFormLayout* column : {form, music}) {
        column->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        columns_->addLayout(column, 1);
    }

    title_ = textField(QStringLiteral("songTitle"), QStringLiteral("歌名"), this);
    subtitle_ = textField(QStringLiteral("songSubtitle"), QStringLiteral("副标题（可不填）"), this);
    lyricist_ = textField(QStringLiteral("songLyricist"), QStringLiteral("作词"), this);
    composer_ = textField(QStringLiteral("songComposer"), QStringLiteral("作曲"), this);
    form->addRow(QStringLiteral("标题"), title_);
    form->addRow(QStringLiteral("副标题"), subtitle_);
    form->addRow(QStringLiteral("词"), lyricist_);
    form->addRow(QStringLiteral("曲"), composer_);
    const struct {
        QLineEdit* edit;
        std::string SongFields::*field;
    } texts[] = {{title_, &SongFields::title},
                 {subtitle_, &SongFields::subtitle},
                 {lyricist_, &SongFields::lyricist},
                 {composer_, &SongFields::composer}};
    for (const auto& text : texts) {
        // The lambda copies text, since the array is gone once the constructor returns. Only the
        // song gets the trimmed value: typing "ab " stores "ab" while the field keeps its space
        // for the next word.
        connect(text.edit, &QLineEdit::textChanged, this, [this, text](const QString& value) {
            if (showing_) return;
            song_->edit([&](SongFields& fields) { fields.*text.field = value.trimmed().toStdString(); });
        });
    }

    auto* keyRow = new QWidget(this);
    auto* keyBox = new QHBoxLayout(keyRow);
    keyBox->setContentsMargins(0, 0, 0, 0);
    key_ = new QComboBox(keyRow);
    key_->setObjectName(QStringLiteral("songKey"));
    // Must stay the first item: its empty data means no key to keyChosen(), and showSong() selects
    // it as index 0.
    key_->addItem(QStringLiteral("未设置（1=♯C）"), QString());
    key_->setToolTip(QStringLiteral("“1”唱哪个音；不设置时 1 是 ♯C6，转换器原来的音高"));
    for (const char16_t* spelling : kKeys) {
        // Parsing the spelling and writing it back gives the label the same form showSong() looks
        // up, so a key read from a file finds its item here.
        const QString label = keyLabel(sonvaro::song::parseKey(spelling));
        key_->addItem(label, label);
    }
    octave_ = new QSpinBox(keyRow);
    octave_->setObjectName(QStringLiteral("songOctave"));
    octave_->setRange(-sonvaro::song::kMaxOctaveShift, sonvaro::song::kMaxOctaveShift);
    octave_->setPrefix(QStringLiteral("八度 "));
    octave_->setToolTip(QStringLiteral("整体升高（正数）或降低（负数）几个八度"));
    keyBox->addWidget(key_, 1);
    keyBox->addWidget(octave_);
    music->addRow(QStringLiteral("调"), keyRow);
    connect(key_, &QComboBox::currentIndexChanged, this, &SongInfoPanel::keyChosen);
    connect(octave_, &QSpinBox::valueChanged, this, &SongInfoPanel::keyChosen);

    meter_ = new QComboBox(this);
    meter_->setObjectName(QStringLiteral("songMeter"));
    meter_->addItem(QStringLiteral("未设置（4/4）"), QString());
    for (const char* meter : kMeters) meter_->addItem(QString::fromLatin1(meter), QString::fromLatin1(meter));
    music->addRow(QStringLiteral("拍号"), meter_);
    connect(meter_, &QComboBox::currentIndexChanged, this, [this] {
        if (showing_) return;
        const QString meter = meter_->currentData().toString();
        song_->edit([&](SongFields& fields) {
            fields.meter = meter.isEmpty() ? std::nullopt
                                           : std::optional(sonvaro::song::parseMeter(meter.toStdU16String()));
        });
    });

    tempo_ = new QSpinBox(this);
    tempo_->setObjectName(QStringLiteral("songTempo"));
    // One below the least tempo stands for none.
    tempo_->setRange(sonvaro::song::kMinTempo - 1, sonvaro::song::kMaxTempo);
    // Qt shows this text in place of prefix and number while the value is at the minimum, so the
    // extra value never reads as a tempo.
    tempo_->setSpecialValueText(QStringLiteral("未设置（♩=123）"));
    tempo_->setPrefix(QStringLiteral("♩ = "));
    tempo_->setToolTip(QStringLiteral("每分钟四分音符数，20 到 400"));
    music->addRow(QStringLiteral("速度"), tempo_);
    connect(tempo_, &QSpinBox::valueChanged, this, [this](int value) {
        if (showing_) return;
        song_->edit([&](SongFields& fields) {
            fields.tempo = value < sonvaro::song::kMinTempo ? std::nullopt : std::optional(value);
        });
    });

    notation_ = new QComboBox(this);
    notation_->setObjectName(QStringLiteral("songNotation"));
    // The order counts: showSong() and the changed handler take index 0 for the template's
    // notation and 1 for the songbook's, while edits read the item's data.
    notation_->addItem(QStringLiteral("模板记谱"),
                       static_cast<int>(sonvaro::song::Notation::TemplateNotation));
    notation_->addItem(QStringLiteral("歌本记谱"), static_cast<int>(sonvaro::song::Notation::Songbook));
    notation_->setToolTip(
        QStringLiteral("歌本记谱：小节线、反复与跳房子、和弦名、连音、圆滑线、倚音、延长记号"));
    rewrite_ = new QPushButton(QStringLiteral("转为歌本记谱"), this);
    rewrite_->setObjectName(QStringLiteral("songRewrite"));
    rewrite_->setToolTip(QStringLiteral("把模板记谱的乐谱改写成歌本记谱（按拍号加小节线），播放的音不变"));
    auto* notationRow = new QWidget(this);
    auto* notationBox = new QHBoxLayout(notationRow);
    notationBox->setContentsMargins(0, 0, 0, 0);
    notationBox->addWidget(notation_, 1);
    notationBox->addWidget(rewrite_);
    music->addRow(QStringLiteral("记谱法"), notationRow);
    connect(rewrite_, &QPushButton::clicked, this, &SongInfoPanel::rewriteAsSongbookRequested);
    connect(notation_, &QComboBox::currentIndexChanged, this, [this] {
        if (showing_) return;
        song_->edit([&](SongFields& fields) {
            fields.notation = static_cast<sonvaro::song::Notation>(notation_->currentData().toInt());
        });
    });

    connect(song_, &SongInfo::replaced, this, &SongInfoPanel::showSong);
    // A rewrite into the songbook notation sets the notation (and the key, metre and tempo it
    // writes out) from outside the panel.
    connect(song_, &SongInfo::changed, this, [this] {
        if (showing_) return;
        const SongFields fields = song_->fields();
        const bool songbook = fields.notation == sonvaro::song::Notation::Songbook;
        // An edit made in the panel leaves the notation box in step with the song, so the panel is
        // not refilled under the user's hands; a refill would put the trimmed text back and drop
        // the fields' undo history.
        if (notation_->currentIndex() != (songbook ? 1 : 0)) showSong();
        // Covers a switch made in the notation box itself, where the index already matches and
        // showSong() does not run.
        rewrite_->setEnabled(!songbook);
    });
    showSong();
}

void SongInfoPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    columns_->setDirection(width() >= kTwoColumnWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Writes key and octave to the song as one value. Clearing the key leaves the number in the
// disabled octave box, so with 1 standing there, choosing a key again gives it octaveShift 1.
void SongInfoPanel::keyChosen() {
    const QString key = key_->currentData().toString();
    octave_->setEnabled(!key.isEmpty());
    if (showing_) return;
    song_->edit([&](SongFields& fields) {
        if (key.isEmpty()) {
            fields.key.reset();
            return;
        }
        SongKey chosen = sonvaro::song::parseKey(key.toStdU16String());
        chosen.octaveShift = octave_->value();
        fields.key = chosen;
    });
}

// showing_ has to be up before the first control changes, because Qt emits their signals during
// the setters. Without it, selecting a new song's key would run keyChosen() while octave_ still
// holds the last song's shift, and that mix would be written into the song.
void SongInfoPanel::showSong() {
    showing_ = true;
    const SongFields fields = song_->fields();
    title_->setText(QString::fromStdString(fields.title));
    subtitle_->setText(QString::fromStdString(fields.subtitle));
    lyricist_->setText(QString::fromStdString(fields.lyricist));
    composer_->setText(QString::fromStdString(fields.composer));
    key_->setCurrentIndex(fields.key ? itemFor(key_, keyLabel(*fields.key)) : 0);
    octave_->setValue(fields.key ? fields.key->octaveShift : 0);
    octave_->setEnabled(fields.key.has_value());
    meter_->setCurrentIndex(fields.meter ? itemFor(meter_, QString::fromStdString(fields.meter->text())) : 0);
    // No tempo maps to the minimum, which shows the unset text.
    tempo_->setValue(fields.tempo.value_or(tempo_->minimum()));
    notation_->setCurrentIndex(fields.notation == sonvaro::song::Notation::Songbook ? 1 : 0);
    rewrite_->setEnabled(fields.notation != sonvaro::song::Notation::Songbook);
    showing_ = false;
}
