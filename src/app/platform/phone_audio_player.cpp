#include "platform/phone_audio_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {

// The word for a file the backend refused: whether it is a MIDI file at all decides between "not
// playable" and "the file is fine, the output is not".
QString refusedReason(const QString& path, QMediaPlayer::Error error) {
    if (error == QMediaPlayer::AccessDeniedError) return QStringLiteral("unreadable-file");
    QFile file(path);
    if (!file.exists()) return QStringLiteral("missing-file");
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("unreadable-file");
    if (file.read(4) != "MThd") return QStringLiteral("not-midi");
    if (QMediaDevices::audioOutputs().isEmpty()) return QStringLiteral("no-audio-output");
    return QString();
}

}  // namespace

PhoneAudioPlayer::PhoneAudioPlayer(QObject* parent)
    : QObject(parent), player_(new QMediaPlayer(this)), output_(new QAudioOutput(this)) {
    output_->setVolume(1.0f);  // full volume, as the platform's player starts
    player_->setAudioOutput(output_);

    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        const bool playing = state == QMediaPlayer::PlayingState;
        if (playing == playing_) return;
        playing_ = playing;
        emit playingChanged(playing);
    });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) emit ended(path_);
    });
    connect(player_, &QMediaPlayer::positionChanged, this, &PhoneAudioPlayer::positionChanged);
    connect(player_, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString& text) {
                if (error == QMediaPlayer::NoError) return;
                const QString reason = refusedReason(path_, error);
                player_->stop();
                fail(reason, text);
            });
}

PhoneAudioPlayer::~PhoneAudioPlayer() {
    // The request's callback must not run once the player is gone.
    failed_ = nullptr;
    player_->stop();
}

void PhoneAudioPlayer::play(const QString& path, platform::PlaybackFailed failed) {
    ++request_;
    failed_ = std::move(failed);
    path_ = path;
    // Replaces whatever plays: the source changes under one player, so only one melody sounds.
    player_->stop();

    const QFileInfo info(path);
    if (!info.exists()) {
        fail(QStringLiteral("missing-file"), QStringLiteral("no such file: %1").arg(path));
        return;
    }
    QFile probe(path);
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("unreadable-file"),
             QStringLiteral("cannot read %1: %2")
                 .arg(path, info.isFile() ? probe.errorString() : QStringLiteral("not a file")));
        return;
    }
    probe.close();

    // A local file, not a network address; every other option keeps the player's defaults.
    player_->setSource(QUrl());  // the same path again starts from the beginning, with the new content
    player_->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    player_->play();
}

void PhoneAudioPlayer::stop() {
    ++request_;
    failed_ = nullptr;
    player_->stop();
}

bool PhoneAudioPlayer::isPlaying() const { return playing_; }

qint64 PhoneAudioPlayer::position() const { return player_->position(); }

void PhoneAudioPlayer::fail(const QString& reason, const QString& message) {
    // Always from the event loop, as the backend's own reports arrive: the caller's state is
    // settled before it hears of the failure.
    const quint64 request = request_;
    QPointer<PhoneAudioPlayer> self(this);
    QTimer::singleShot(0, this, [self, request, reason, message] {
        if (!self || request != self->request_ || !self->failed_) return;
        platform::PlaybackFailed failed = std::exchange(self->failed_, nullptr);
        failed(reason, message);
    });
}

PhoneAudioPlayer& PhoneAudioPlayer::instance() {
    static QPointer<PhoneAudioPlayer> player;
    if (!player) player = new PhoneAudioPlayer(QCoreApplication::instance());
    return *player;
}
