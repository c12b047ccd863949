#pragma once

#include <QObject>
#include <QString>

#include "platform/platform_services.h"

class QAudioOutput;
class QMediaPlayer;

// The phone audio player: one QMediaPlayer with its QAudioOutput, playing a local file by path.
// On Android the platform's own media player plays MIDI; on Linux, where it is built and tested
// too, Qt's GStreamer backend does (MIDI parser, FluidSynth decoder, the installed SoundFont).
//
// A new request replaces the playback in progress. A file that cannot be played ends in `failed`
// with the protocol's word for why ("missing-file", "unreadable-file", "not-midi",
// "no-audio-output", or empty) and the backend's own message. Everything runs on the UI thread;
// `failed` is always called later, from the event loop, and never for a request already replaced.
class PhoneAudioPlayer : public QObject {
    Q_OBJECT

public:
    explicit PhoneAudioPlayer(QObject* parent = nullptr);
    ~PhoneAudioPlayer() override;

    void play(const QString& path, platform::PlaybackFailed failed);
    void stop();

    bool isPlaying() const;
    // Where the playback is, in milliseconds of the melody.
    qint64 position() const;
    // The file of the latest request (empty before the first).
    QString path() const { return path_; }

    // The player the phone branch uses: made on first use, owned by the application object.
    static PhoneAudioPlayer& instance();

signals:
    // The latest request's file is sounding (true), or no longer is (false).
    void playingChanged(bool playing);
    // The latest request's file has played to its end.
    void ended(const QString& path);
    void positionChanged(qint64 milliseconds);

private:
    void fail(const QString& reason, const QString& message);

    QMediaPlayer* player_;
    QAudioOutput* output_;
    QString path_;
    platform::PlaybackFailed failed_;
    quint64 request_ = 0;  // tells a late report of a replaced request from the current one
    bool playing_ = false;
};
