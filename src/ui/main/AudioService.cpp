#include "ui/main/AudioService.h"

#include "platform/Console.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

// The sounds live in the static UI library: the linker keeps their resource
// data only when something names it.
static void initSoundResources()
{
    Q_INIT_RESOURCE(sounds);
}

namespace {

// A file in the compiled-in resources is handed to the player by its qrc
// address, one on disk by its file address.
QUrl soundUrl(const QString &path)
{
    if (path.startsWith(QLatin1String(":/")))
        return QUrl(QStringLiteral("qrc") + path);
    return QUrl::fromLocalFile(path);
}

// Where the sound server of the session listens: the socket PULSE_SERVER
// names ("unix:/path" or "/path"), else the one in the user's runtime
// folder (PulseAudio's, and PipeWire's in its place). Empty for a server on
// another host, which is not looked for.
QString soundServerSocket()
{
    const QString named = qEnvironmentVariable("PULSE_SERVER");
    if (!named.isEmpty()) {
        const QString path = named.startsWith(QLatin1String("unix:")) ? named.mid(5) : named;
        return path.startsWith(QLatin1Char('/')) ? path : QString();
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/pulse/native");
}

bool soundServerAnswers()
{
    const QString path = soundServerSocket();
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    // A local socket connects at once or not at all.
    return socket.waitForConnected(200);
}

} // namespace

AudioService::AudioService(const QString &soundFolder, QObject *parent)
    : QObject(parent)
    , m_soundFolder(soundFolder)
{
    initSoundResources();
}

AudioService::~AudioService()
{
    stop();
}

QStringList AudioService::allSounds()
{
    QStringList sounds;
    for (AmbientSound sound : allAmbientSounds())
        sounds.append(rawValue(sound));
    return sounds;
}

bool AudioService::hasDefaultAudioOutput()
{
    // Qt looks for the sound server once, when the program starts: one
    // started later is found only by asking at its socket.
    return !QMediaDevices::defaultAudioOutput().isNull() || soundServerAnswers();
}

void AudioService::play(const QString &text)
{
    if (const std::optional<AmbientSound> sound = ambientSoundFromRawValue(text))
        play(*sound);
    else
        Console::warning(QStringLiteral("[AudioService] No ambient sound named \"%1\"").arg(text));
}

void AudioService::play(AmbientSound sound)
{
    stop();
    if (sound == AmbientSound::None) {
        setCurrentSound(AmbientSound::None);
        return;
    }

    const QString path = m_soundFolder + QLatin1Char('/') + soundFileName(sound);
    if (!QFile::exists(path)) {
        Console::warning(QStringLiteral("[AudioService] Could not find ") + soundFileName(sound)
            + QStringLiteral(" in bundle"));
        return;
    }
    if (!m_hasOutput()) {
        playerFailed(sound, QStringLiteral("no audio output device (is a sound server running?)"));
        return;
    }

    if (!startPlayer(sound))
        return;
    setCurrentSound(sound);
    setPlaying(true);
}

bool AudioService::startPlayer(AmbientSound sound)
{
    m_output = new QAudioOutput(this);
    m_player = new QMediaPlayer(this);
    m_player->setAudioOutput(m_output);
    // The GStreamer back end loops by seeking its playing pipeline back to
    // the start; after that flush the PulseAudio sink's clock may read
    // garbage and the sink drops every later sample as late: silence while
    // the player goes on as playing. A stop() and play() seeks the same way.
    // So the player plays one pass, and at its end is handed its file
    // again: that takes the pipeline down and builds it anew, sink and
    // clock included, in the same player.
    m_player->setLoops(QMediaPlayer::Once);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia)
            playAgain();
    });
    // The player finds out that a file is not audio only after it began
    // loading it; the sound goes back to silence then.
    connect(m_player, &QMediaPlayer::errorOccurred, this,
        [this, sound](QMediaPlayer::Error error, const QString &description) {
            if (error != QMediaPlayer::NoError)
                playerFailed(sound, description);
        });
    return loadAndPlay(soundUrl(m_soundFolder + QLatin1Char('/') + soundFileName(sound)));
}

bool AudioService::loadAndPlay(const QUrl &source)
{
    m_player->setSource(source);
    // A file the player cannot open may be reported while it is handed
    // over: the failure has dropped the player then.
    if (!m_player)
        return false;
    m_player->play();
    return m_player != nullptr;
}

void AudioService::playAgain()
{
    const QUrl source = m_player->source();
    // The same source again would be taken as no change.
    m_player->setSource(QUrl());
    if (m_player)
        loadAndPlay(source);
}

void AudioService::dropPlayer()
{
    if (m_player) {
        // Nothing the old player still reports may reach the next sound.
        m_player->disconnect(this);
        m_player->stop();
        m_player->deleteLater();
        m_player = nullptr;
    }
    if (m_output) {
        m_output->deleteLater();
        m_output = nullptr;
    }
}

void AudioService::togglePlayPause()
{
    if (m_currentSound == AmbientSound::None || !m_player)
        return;
    if (m_isPlaying) {
        m_player->pause();
        setPlaying(false);
    } else {
        // Paused and played again without a seek, the pipeline's sink keeps
        // its clock: the sound goes on where it was paused.
        m_player->play();
        setPlaying(true);
    }
}

void AudioService::stop()
{
    dropPlayer();
    setPlaying(false);
    setCurrentSound(AmbientSound::None);
}

void AudioService::playerFailed(AmbientSound sound, const QString &description)
{
    Console::warning(QStringLiteral("[AudioService] Failed to play ") + rawValue(sound) + QStringLiteral(": ")
        + description);
    stop();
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
