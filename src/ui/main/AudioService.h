#pragma once

#include <QList>
#include <QObject>
#include <QString>

// The ambient sounds, in this order; each named by its raw text.
enum class AmbientSound {
    None,
    Lofi,
    Rain,
    City,
    Fire,
    Cafe,
};

QString rawValue(AmbientSound sound);
const QList<AmbientSound> &allAmbientSounds();

// The one ambient-sound player of the program. This is the small form the
// window's sound control is built against: it keeps the published state and
// finds the sound files; playback itself lands with the session screens.
class AudioService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AudioService)

public:
    static AudioService &shared();

    AmbientSound currentSound() const { return m_currentSound; }
    bool isPlaying() const { return m_isPlaying; }

    // Stops what plays; then starts the sound from its beginning, looping,
    // unless it is none or its file cannot be found.
    void play(AmbientSound sound);
    // Pauses or resumes the current sound; nothing while none is current.
    void togglePlayPause();

signals:
    void currentSoundChanged();
    void isPlayingChanged();

private:
    AudioService() = default;
    void setCurrentSound(AmbientSound sound);
    void setPlaying(bool playing);

    AmbientSound m_currentSound = AmbientSound::None;
    bool m_isPlaying = false;
};
