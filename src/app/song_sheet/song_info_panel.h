#pragma once

#include <QWidget>

class QBoxLayout;
class QComboBox;
class QPushButton;
class QLineEdit;
class QSpinBox;
class SongInfo;

// The "乐曲信息" panel: title, subtitle, 词, 曲, key (with its octave), metre, tempo and the
// notation (记谱法: the template's or the songbook's) of the song being edited. It shows a SongInfo and sets its fields as the user edits; the controls
// offer only values a song file can hold, so no field is ever left half valid (a key or metre
// read from a file that the lists lack is added to them). Text fields bring Qt's undo.
class SongInfoPanel : public QWidget {
    Q_OBJECT

public:
    // From this width on, the texts and the music's fields stand side by side.
    static constexpr int kTwoColumnWidth = 640;

    explicit SongInfoPanel(SongInfo* song, QWidget* parent = nullptr);

    QLineEdit* titleEdit() const { return title_; }
    QLineEdit* subtitleEdit() const { return subtitle_; }
    QLineEdit* lyricistEdit() const { return lyricist_; }
    QLineEdit* composerEdit() const { return composer_; }
    QComboBox* keyBox() const { return key_; }
    QSpinBox* octaveBox() const { return octave_; }
    QComboBox* meterBox() const { return meter_; }
    QSpinBox* tempoBox() const { return tempo_; }
    QComboBox* notationBox() const { return notation_; }
    QPushButton* rewriteButton() const { return rewrite_; }

signals:
    // "转为歌本记谱": the page rewrites its score (the panel does not hold the text).
    void rewriteAsSongbookRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Shows the song's values (after a file was opened, say).
    void showSong();
    void keyChosen();

    SongInfo* song_;
    QBoxLayout* columns_;
    QLineEdit* title_;
    QLineEdit* subtitle_;
    QLineEdit* lyricist_;
    QLineEdit* composer_;
    QComboBox* key_;
    QSpinBox* octave_;
    QComboBox* meter_;
    QSpinBox* tempo_;
    QComboBox* notation_;
    QPushButton* rewrite_;
    bool showing_ = false;
};
