#include "AudioService.h"

#include "platform/Console.h"

#include <QFile>

QString rawValue(AmbientSound sound)
{
    switch (sound) {
    case AmbientSound::None:
        return QStringLiteral("none");
    case AmbientSound::Lofi:
        return QStringLiteral("lofi");
    case AmbientSound::Rain:
        return QStringLiteral("rain");
    case AmbientSound::City:
        return QStringLiteral("city");
    case AmbientSound::Fire:
        return QStringLiteral("fire");
    case AmbientSound::Cafe:
        return QStringLiteral("cafe");
    }
    return {};
}

const QList<AmbientSound> &allAmbientSounds()
{
    static const QList<AmbientSound> all{AmbientSound::None, AmbientSound::Lofi, AmbientSound::Rain,
                                         AmbientSound::City, AmbientSound::Fire, AmbientSound::Cafe};
    return all;
}

AudioService &AudioService::shared()
{
    static AudioService *service = new AudioService;
    return *service;
}

void AudioService::play(AmbientSound sound)
{
    setPlaying(false);
    setCurrentSound(AmbientSound::None);
    if (sound == AmbientSound::None)
        return;
    const QString raw = rawValue(sound);
    if (!QFile::exists(QStringLiteral(":/resources/sounds/%1.mp3").arg(raw))) {
        Console::print(QStringLiteral("[AudioService] Could not find ") + raw + QStringLiteral(".mp3 in bundle"));
        return;
    }
    setCurrentSound(sound);
    setPlaying(true);
}

void AudioService::togglePlayPause()
{
    if (m_currentSound == AmbientSound::None)
        return;
    setPlaying(!m_isPlaying);
}

void AudioService::setCurrentSound(AmbientSound sound)
{
    if (m_currentSound == sound)
        return;
    m_currentSound = sound;
    emit currentSoundChanged();
}

void AudioService::setPlaying(bool playing)
{
    if (m_isPlaying == playing)
        return;
    m_isPlaying = playing;
    emit isPlayingChanged();
}
