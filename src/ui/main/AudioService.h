#pragma once

#include "ui/main/AmbientSound.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QAudioOutput;
class QMediaPlayer;
class QUrl;

// Plays one ambient sound at a time, looping without end, from the sound
// files compiled into the program. The main window's header picks the sound
// and pauses or resumes it; nothing else starts or stops it.
//
// The player reports a file it cannot play only after play() has returned:
// the service then prints the failure and goes back to silence. Where there
// is no audio output (no sound server, no device) the player would go on as
// if it played: a sound is then not started at all, the failure is printed
// and the service stays silent, so the controls show nothing playing. The
// output is looked for again at each play: a sound server started after the
// program is used.
// Main thread only.
class AudioService final : public QObject
{
    Q_OBJECT
    // The raw text of the sound loaded ("none" when silent).
    Q_PROPERTY(QString currentSound READ currentSoundRawValue NOTIFY currentSoundChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    // The raw texts of every sound, none first, in the menu's order.
    Q_PROPERTY(QStringList allSounds READ allSounds CONSTANT)

public:
    // soundFolder: where "<raw value>.mp3" is looked up; the compiled-in
    // sounds unless a test names another folder.
    explicit AudioService(
        const QString &soundFolder = QStringLiteral(":/resources/sounds"), QObject *parent = nullptr);
    ~AudioService() override;
    Q_DISABLE_COPY_MOVE(AudioService)

    AmbientSound currentSound() const { return m_currentSound; }
    QString currentSoundRawValue() const { return rawValue(m_currentSound); }
    bool isPlaying() const { return m_isPlaying; }
    static QStringList allSounds();

    // Stops whatever was loaded and starts sound from its beginning.
    void play(AmbientSound sound);
    // The same by raw text; a text that names no sound does nothing.
    Q_INVOKABLE void play(const QString &text);
    Q_INVOKABLE void togglePlayPause();
    void stop();

    // The player of the loaded sound, or null when silent (tests).
    QMediaPlayer *player() const { return m_player; }

    // Whether sound can be heard now: the system's default audio output, or
    // a sound server answering at its socket, unless a test says otherwise.
    using OutputCheck = std::function<bool()>;
    static bool hasDefaultAudioOutput();
    void setOutputCheck(OutputCheck check) { m_hasOutput = std::move(check); }

signals:
    void currentSoundChanged();
    void isPlayingChanged();

private:
    // A new player and output for sound, started from its beginning; each
    // pass starts the next when it ends. False when the player failed at
    // once (it is dropped then).
    bool startPlayer(AmbientSound sound);
    bool loadAndPlay(const QUrl &source);
    // The sound from its beginning again, in the same player.
    void playAgain();
    void dropPlayer();
    void setCurrentSound(AmbientSound sound);
    void setPlaying(bool playing);
    void playerFailed(AmbientSound sound, const QString &description);

    QString m_soundFolder;
    OutputCheck m_hasOutput = &AudioService::hasDefaultAudioOutput;
    AmbientSound m_currentSound = AmbientSound::None;
    bool m_isPlaying = false;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
};
