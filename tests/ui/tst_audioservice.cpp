// The ambient sound player: which sound is loaded, whether it plays, and
// what happens to a sound whose file is missing or is not audio.

#include "support/StdoutCapture.h"
#include "ui/main/AudioService.h"

#include <QApplication>
#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

// The service's own console lines (the test log may share standard output).
QStringList serviceLines(StdoutCapture &console)
{
    return console.lines().filter(QRegularExpression("^\\[AudioService\\] "));
}

// A service that takes the machine to have an audio output (the test
// machines have no sound server): the player runs as it would with one.
struct Audible
{
    explicit Audible(const QString &folder = QStringLiteral(":/resources/sounds"))
        : service(folder)
    {
        service.setOutputCheck([] { return true; });
    }
    AudioService service;
};

} // namespace

class TestAudioService : public QObject
{
    Q_OBJECT

private slots:
    void soundsAreKnownByTheirExactRawText_data();
    void soundsAreKnownByTheirExactRawText();
    void playsPausesAndResumesOneLoopingSound();
    void anotherSoundReplacesTheFirst();
    void noneIsSilenceAndToggleDoesNothingThen();
    void missingFileLeavesSilence();
    void fileThatIsNotAudioFailsAfterTheCall();
    void withoutAudioOutputNothingClaimsToPlay();
    void onAMachineWithoutSoundServerNothingPlays();
    void soundServerStartedLaterIsUsed_data();
    void soundServerStartedLaterIsUsed();
};

void TestAudioService::soundsAreKnownByTheirExactRawText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("known");
    QTest::addRow("lofi") << "lofi" << true;
    QTest::addRow("none") << "none" << true;
    QTest::addRow("other case") << "Rain" << false;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("padded") << " cafe" << false;
}

void TestAudioService::soundsAreKnownByTheirExactRawText()
{
    QFETCH(QString, text);
    QFETCH(bool, known);
    QCOMPARE(ambientSoundFromRawValue(text).has_value(), known);
    QCOMPARE(AudioService::allSounds(), QStringList({"none", "lofi", "rain", "city", "fire", "cafe"}));
    // Every sound but none is compiled in.
    AudioService service;
    for (AmbientSound sound : allAmbientSounds()) {
        if (sound != AmbientSound::None)
            QVERIFY2(QFile::exists(":/resources/sounds/" + soundFileName(sound)),
                qPrintable(soundFileName(sound)));
    }
}

void TestAudioService::playsPausesAndResumesOneLoopingSound()
{
    Audible audible;
    AudioService &service = audible.service;
    QSignalSpy playing(&service, &AudioService::isPlayingChanged);
    service.play("lofi");
    QCOMPARE(service.currentSoundRawValue(), "lofi");
    QVERIFY(service.isPlaying());
    QPointer<QMediaPlayer> player = service.player();
    QVERIFY(player);
    QCOMPARE(player->source(), QUrl("qrc:/resources/sounds/lofi.mp3"));
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);

    // Paused well into the sound, and resumed by the same player where it
    // was paused: nothing seeks it.
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 1000, 30000);
    service.togglePlayPause();
    QVERIFY(!service.isPlaying());
    QCOMPARE(service.currentSoundRawValue(), "lofi");
    QCOMPARE(player->playbackState(), QMediaPlayer::PausedState);
    const qint64 pausedAt = player->position();
    service.togglePlayPause();
    QVERIFY(service.isPlaying());
    QCOMPARE(service.player(), player.data());
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    QVERIFY2(player->position() >= pausedAt, qPrintable(QString::number(player->position())));

    // At the end of the pass the same player starts the sound again from
    // its beginning; the service plays on throughout.
    QSignalSpy ends(player.data(), &QMediaPlayer::mediaStatusChanged);
    QTRY_VERIFY_WITH_TIMEOUT(
        ends.contains(QVariantList {QVariant::fromValue(QMediaPlayer::EndOfMedia)}), 30000);
    QCOMPARE(service.player(), player.data());
    QCOMPARE(player->source(), QUrl("qrc:/resources/sounds/lofi.mp3"));
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    QVERIFY2(player->position() < pausedAt, qPrintable(QString::number(player->position())));
    QVERIFY(service.isPlaying());
    QCOMPARE(service.currentSoundRawValue(), "lofi");
    QCOMPARE(playing.size(), 3);
}

void TestAudioService::anotherSoundReplacesTheFirst()
{
    Audible audible;
    AudioService &service = audible.service;
    service.play("lofi");
    QPointer<QMediaPlayer> first = service.player();
    service.play("rain");
    QCOMPARE(service.currentSoundRawValue(), "rain");
    QVERIFY(service.isPlaying());
    QVERIFY(service.player() != first.data());
    QCOMPARE(service.player()->source(), QUrl("qrc:/resources/sounds/rain.mp3"));
    QTRY_VERIFY(!first); // the old player is gone

    // The same sound again starts over from its beginning with a new player.
    QPointer<QMediaPlayer> second = service.player();
    service.play("rain");
    QVERIFY(service.player() != second.data());
    QCOMPARE(service.player()->position(), 0);
}

void TestAudioService::noneIsSilenceAndToggleDoesNothingThen()
{
    Audible audible;
    AudioService &service = audible.service;
    QSignalSpy sound(&service, &AudioService::currentSoundChanged);
    service.togglePlayPause();
    QVERIFY(!service.isPlaying());
    QCOMPARE(service.currentSoundRawValue(), "none");
    QCOMPARE(sound.size(), 0);

    service.play("city");
    service.play("none");
    QCOMPARE(service.currentSoundRawValue(), "none");
    QVERIFY(!service.isPlaying());
    QVERIFY(!service.player());
    service.togglePlayPause();
    QVERIFY(!service.isPlaying());
}

void TestAudioService::missingFileLeavesSilence()
{
    QTemporaryDir folder;
    QVERIFY(QFile::copy(":/resources/sounds/lofi.mp3", folder.filePath("lofi.mp3")));
    Audible audible(folder.path());
    AudioService &service = audible.service;
    service.play("lofi");
    QVERIFY(service.isPlaying());

    StdoutCapture console;
    service.play("rain");
    QCOMPARE(serviceLines(console), QStringList {"[AudioService] Could not find rain.mp3 in bundle"});
    QCOMPARE(service.currentSoundRawValue(), "none");
    QVERIFY(!service.isPlaying());
    QVERIFY(!service.player());
}

void TestAudioService::fileThatIsNotAudioFailsAfterTheCall()
{
    QTemporaryDir folder;
    QFile file(folder.filePath("fire.mp3"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    Audible audible(folder.path());
    AudioService &service = audible.service;

    StdoutCapture console;
    service.play("fire");
    // The player finds out only while loading it.
    QTRY_COMPARE_WITH_TIMEOUT(service.currentSoundRawValue(), "none", 20000);
    QVERIFY(!service.isPlaying());
    const QStringList lines = serviceLines(console);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("[AudioService] Failed to play fire: "), qPrintable(lines.first()));
}

void TestAudioService::withoutAudioOutputNothingClaimsToPlay()
{
    // Paused on a sound, then the output is gone: the next sound cannot play.
    Audible audible;
    AudioService &service = audible.service;
    service.play("rain");
    service.togglePlayPause();
    service.setOutputCheck([] { return false; });
    QSignalSpy playing(&service, &AudioService::isPlayingChanged);

    StdoutCapture console;
    service.play("lofi");
    QCOMPARE(serviceLines(console),
        QStringList {
            "[AudioService] Failed to play lofi: no audio output device (is a sound server running?)"});
    QVERIFY(!service.isPlaying());
    QCOMPARE(service.currentSoundRawValue(), "none");
    QVERIFY(!service.player());
    QCOMPARE(playing.size(), 0); // never shown as playing, not even for a moment
    // The play button then has nothing to resume.
    service.togglePlayPause();
    QVERIFY(!service.isPlaying());
}

void TestAudioService::onAMachineWithoutSoundServerNothingPlays()
{
    // The service as the program makes it, on this machine.
    if (!QMediaDevices::defaultAudioOutput().isNull())
        QSKIP("this machine has an audio output");
    AudioService service;
    StdoutCapture console;
    service.play("cafe");
    QVERIFY(!service.isPlaying());
    QCOMPARE(service.currentSoundRawValue(), "none");
    QCOMPARE(serviceLines(console).size(), 1);
}

void TestAudioService::soundServerStartedLaterIsUsed_data()
{
    QTest::addColumn<bool>("named"); // by PULSE_SERVER, else in the runtime folder
    QTest::addRow("in the runtime folder") << false;
    QTest::addRow("named by PULSE_SERVER") << true;
}

void TestAudioService::soundServerStartedLaterIsUsed()
{
    QFETCH(bool, named);
    if (!QMediaDevices::defaultAudioOutput().isNull())
        QSKIP("this machine has an audio output");
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray serverBefore = qgetenv("PULSE_SERVER");
    const auto restore = qScopeGuard([&] {
        for (const auto &[name, value] :
            {std::pair {"XDG_RUNTIME_DIR", runtimeBefore}, std::pair {"PULSE_SERVER", serverBefore}}) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    });
    QTemporaryDir runtime;
    QVERIFY(QDir(runtime.path()).mkpath("pulse"));
    const QString socketPath = runtime.filePath(named ? "server" : "pulse/native");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    if (named)
        qputenv("PULSE_SERVER", "unix:" + socketPath.toUtf8());
    else
        qunsetenv("PULSE_SERVER");

    AudioService service;
    StdoutCapture console;
    service.play("cafe");
    QVERIFY(!service.isPlaying());

    // The sound server starts while the program runs; it hangs up on each
    // client (it is no real one), on a thread of its own: the player's
    // client waits for it on this one.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), path.size());
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0);
    QVERIFY(::listen(listener, 8) == 0);
    std::thread hangUp([listener] {
        for (int client; (client = ::accept(listener, nullptr, nullptr)) >= 0;)
            ::close(client);
    });
    const auto stopServer = qScopeGuard([&] {
        ::shutdown(listener, SHUT_RDWR);
        hangUp.join();
        ::close(listener);
    });
    service.play("cafe");
    QVERIFY(service.isPlaying());
    QCOMPARE(service.currentSoundRawValue(), "cafe");
    QCOMPARE(serviceLines(console).size(), 1); // the first play's only
    service.stop();
}

QTEST_MAIN(TestAudioService)
#include "tst_audioservice.moc"
