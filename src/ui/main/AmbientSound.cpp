/*
 * Maps each ambient sound to its raw text and file name, and maps a text back to its sound.
 */
#include "ui/main/AmbientSound.h"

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
    // Reached only for a value outside the six enumerators.
    return QStringLiteral("none");
}

std::optional<AmbientSound> ambientSoundFromRawValue(const QString &text)
{
    // A linear scan comparing raw texts: "rain" gives Rain, "none" gives None, and "Rain" gives no
    // sound.
    for (AmbientSound sound : allAmbientSounds()) {
        if (rawValue(sound) == text)
            return sound;
    }
    return std::nullopt;
}

const QList<AmbientSound> &allAmbientSounds()
{
    static const QList<AmbientSound> sounds = {AmbientSound::None, AmbientSound::Lofi, AmbientSound::Rain,
        AmbientSound::City, AmbientSound::Fire, AmbientSound::Cafe};
    return sounds;
}

QString soundFileName(AmbientSound sound)
{
    // Rain gives "rain.mp3".
    return sound == AmbientSound::None ? QString() : rawValue(sound) + QStringLiteral(".mp3");
}
