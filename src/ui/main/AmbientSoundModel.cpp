/*
 * Presents the one AudioService to the header. The icon, the label and the menu index are all read
 * live from the service, and both of its change signals feed changed.
 */
#include "AmbientSoundModel.h"

#include "AudioService.h"
#include "ui/UiContext.h"

namespace {

// The sounds the menu offers, in order: every sound but none.
const QList<AmbientSound> &menuSounds()
{
    // Drops the first entry, which is None in allAmbientSounds, leaving the five playable sounds.
    static const QList<AmbientSound> sounds = allAmbientSounds().mid(1);
    return sounds;
}

QString labelOf(AmbientSound sound)
{
    switch (sound) {
    case AmbientSound::None:
        // Shown as the menu's label while no sound is current.
        return QStringLiteral("Music");
    case AmbientSound::Lofi:
        return QStringLiteral("Lo-Fi");
    case AmbientSound::Rain:
        return QStringLiteral("Rain");
    case AmbientSound::City:
        return QStringLiteral("City");
    case AmbientSound::Fire:
        return QStringLiteral("Fire");
    case AmbientSound::Cafe:
        return QStringLiteral("Cafe");
    }
    return {};
}

} // namespace

AmbientSoundModel::AmbientSoundModel(QObject *parent)
    : AmbientSoundModel(UiContext::audio(), parent)
{ }

AmbientSoundModel::AmbientSoundModel(AudioService &audio, QObject *parent)
    : QObject(parent)
    , m_audio(audio)
{
    connect(&audio, &AudioService::currentSoundChanged, this, &AmbientSoundModel::changed);
    connect(&audio, &AudioService::isPlayingChanged, this, &AmbientSoundModel::changed);
}

QString AmbientSoundModel::playIcon() const
{
    return m_audio.isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
}

QString AmbientSoundModel::menuLabel() const
{
    return labelOf(m_audio.currentSound());
}

QStringList AmbientSoundModel::entries() const
{
    QStringList labels;
    for (const AmbientSound sound : menuSounds())
        labels << labelOf(sound);
    return labels;
}

int AmbientSoundModel::currentEntry() const
{
    // None is not in the menu list, so indexOf gives -1 for it; Rain gives 1.
    return int(menuSounds().indexOf(m_audio.currentSound()));
}

void AmbientSoundModel::playPause()
{
    // togglePlayPause ignores a call while no sound is current, so that case starts Lo-Fi instead.
    if (m_audio.currentSound() == AmbientSound::None)
        m_audio.play(AmbientSound::Lofi);
    else
        m_audio.togglePlayPause();
}

void AmbientSoundModel::choose(int entry)
{
    // An index outside 0…4 is ignored; 0 is Lo-Fi and 4 is Cafe.
    if (entry >= 0 && entry < menuSounds().size())
        m_audio.play(menuSounds().at(entry));
}
