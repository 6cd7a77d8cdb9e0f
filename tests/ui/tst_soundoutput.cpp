// What the ambient sound player really sends to the sound server: a private
// PulseAudio with a null sink, whose monitor is read back and measured (RMS
// over 100 ms windows). The player's own state says "playing" whether or not
// anything is heard; only the sink's output shows the sound going on across
// the end of each pass of the loop and coming back after a pause.
//
// The sound played is a one-second tone, so that a few seconds cross the
// end of the loop many times.

#include "ui/main/AudioService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QMediaPlayer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <memory>

namespace {

constexpr int kRate = 22050;
constexpr int kWindowMs = 100;
constexpr int kWindowSamples = kRate * kWindowMs / 1000;
// The tone is at about 2800 (16-bit samples); a null sink with
// nothing playing gives exact zeros.
constexpr double kHeard = 100;
constexpr double kSilent = 5;
// Between two passes of the loop the sink is silent for a few tenths of a
// second at most; a stalled sink stays silent for good.
constexpr int kLongestGapWindows = 10;

const char kSink[] = "tessarwind_test";

// A tone of `seconds` as 16-bit mono PCM in a WAV file. The player knows a
// file by what it holds, not by its name.
bool writeTone(const QString &path, double seconds)
{
    const int samples = int(kRate * seconds);
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const auto value = qint16(std::lround(4000 * std::sin(2 * M_PI * 440 * i / kRate)));
        qToLittleEndian(value, pcm.data() + 2 * i);
    }
    QByteArray wav;
    const auto put32 = [&wav](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 4);
    };
    const auto put16 = [&wav](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 2);
    };
    wav.append("RIFF");
    put32(36 + pcm.size());
    wav.append("WAVEfmt ");
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    wav.append("data");
    put32(pcm.size());
    wav.append(pcm);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

// A sound server of the test's own, in a temporary folder: the machine's
// (if any) and the user's settings are never touched.
class PrivateSoundServer
{
public:
    PrivateSoundServer()
    {
        for (const char *folder : {"home", "run", "state", "config"})
            QDir(m_folder.path()).mkpath(folder);
        m_socket = m_folder.filePath("run/native");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", m_folder.filePath("home"));
        environment.insert("XDG_RUNTIME_DIR", m_folder.filePath("run"));
        environment.insert("XDG_CONFIG_HOME", m_folder.filePath("config"));
        environment.insert("PULSE_RUNTIME_PATH", m_folder.filePath("run"));
        environment.insert("PULSE_STATE_PATH", m_folder.filePath("state"));
        // Not on any session bus or display of the machine's.
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER"})
            environment.remove(name);
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // No configuration script: only the socket and the null sink.
        m_server.start("pulseaudio",
            {"-n", "--daemonize=no", "--system=no", "--use-pid-file=no", "--exit-idle-time=-1",
                // Nothing asked of the system bus (real-time scheduling) and
                // the audio copied over the socket.
                "--realtime=no", "--high-priority=no", "--disable-shm=yes", "--log-target=stderr",
                "--log-level=error", "-L",
                QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(m_socket), "-L",
                QStringLiteral("module-null-sink sink_name=%1 rate=%2 channels=1").arg(kSink).arg(kRate)});
    }
    ~PrivateSoundServer()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }
    PrivateSoundServer(const PrivateSoundServer &) = delete;
    PrivateSoundServer &operator=(const PrivateSoundServer &) = delete;

    bool answers() const
    {
        QLocalSocket socket;
        socket.connectToServer(m_socket);
        return socket.waitForConnected(200);
    }
    bool running() const { return m_server.state() != QProcess::NotRunning; }
    QString address() const { return "unix:" + m_socket; }
    // Where a client keeps its cookie (it makes one, and the server takes
    // anyone on its socket): not in the user's home.
    QString clientCookie() const { return m_folder.filePath("client-cookie"); }

private:
    QTemporaryDir m_folder;
    QString m_socket;
    QProcess m_server;
};

// What the sink plays, as it plays it: the RMS of each 100 ms window of its
// monitor, in the sink's own time.
class SinkMonitor
{
public:
    explicit SinkMonitor(const QString &serverAddress)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PULSE_SERVER", serverAddress);
        m_reader.setProcessEnvironment(environment);
        m_reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_reader, &QProcess::readyReadStandardOutput, [this] { take(); });
        m_reader.start("parec",
            {QStringLiteral("--device=%1.monitor").arg(kSink), "--format=s16le",
                QStringLiteral("--rate=%1").arg(kRate), "--channels=1", "--latency-msec=20"});
    }
    ~SinkMonitor()
    {
        m_reader.kill();
        m_reader.waitForFinished(5000);
    }
    SinkMonitor(const SinkMonitor &) = delete;
    SinkMonitor &operator=(const SinkMonitor &) = delete;

    qsizetype windows() const { return m_rms.size(); }
    bool reading() const { return m_reader.state() != QProcess::NotRunning; }

    // The first window from `from` on in which sound is heard, or -1.
    qsizetype firstHeard(qsizetype from) const
    {
        for (qsizetype i = from; i < m_rms.size(); ++i) {
            if (m_rms[i] >= kHeard)
                return i;
        }
        return -1;
    }
    // The longest run of silent windows in [from, to).
    int longestSilence(qsizetype from, qsizetype to) const
    {
        int longest = 0;
        int run = 0;
        for (qsizetype i = from; i < to; ++i) {
            run = m_rms[i] < kSilent ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }
    bool silent(qsizetype from, qsizetype to) const { return longestSilence(from, to) == to - from; }

    // The windows [from, to) in hundreds, for a failure's message.
    QByteArray describe(qsizetype from, qsizetype to) const
    {
        QByteArray text = QStringLiteral("RMS/100 of windows %1..%2:").arg(from).arg(to).toLatin1();
        for (qsizetype i = from; i < to && i < m_rms.size(); ++i)
            text += ' ' + QByteArray::number(qRound(m_rms[i] / 100));
        return text;
    }

private:
    void take()
    {
        m_pending += m_reader.readAllStandardOutput();
        constexpr qsizetype bytes = kWindowSamples * 2;
        qsizetype used = 0;
        for (; m_pending.size() - used >= bytes; used += bytes) {
            const auto *samples = reinterpret_cast<const qint16 *>(m_pending.constData() + used);
            double sum = 0;
            for (int i = 0; i < kWindowSamples; ++i)
                sum += double(samples[i]) * samples[i];
            m_rms.append(std::sqrt(sum / kWindowSamples));
        }
        m_pending.remove(0, used);
    }

    QProcess m_reader;
    QByteArray m_pending;
    QList<double> m_rms;
};

} // namespace

class TestSoundOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void soundGoesOnAcrossLoopsAndComesBackAfterAPause();

private:
    // Until the monitor has read `count` windows (it reads in real time).
    bool waitForWindows(qsizetype count);

    std::unique_ptr<PrivateSoundServer> m_server;
    std::unique_ptr<SinkMonitor> m_monitor;
};

void TestSoundOutput::initTestCase()
{
    for (const char *program : {"pulseaudio", "parec"}) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP("pulseaudio is not installed (apt-get install pulseaudio pulseaudio-utils): "
                  "the sound that the player sends cannot be heard here");
    }
    m_server = std::make_unique<PrivateSoundServer>();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->answers() || !m_server->running(), 20000);
    QVERIFY2(m_server->running(), "the private sound server ended at its start");
    // The player (in this process) and the monitor use the private server only.
    qputenv("PULSE_SERVER", m_server->address().toUtf8());
    qputenv("PULSE_COOKIE", QFile::encodeName(m_server->clientCookie()));
    m_monitor = std::make_unique<SinkMonitor>(m_server->address());
    QTRY_VERIFY_WITH_TIMEOUT(m_monitor->windows() >= 5 || !m_monitor->reading(), 20000);
    QVERIFY2(m_monitor->reading(), "the sink's monitor could not be read");
    QVERIFY2(
        m_monitor->silent(0, m_monitor->windows()), m_monitor->describe(0, m_monitor->windows()).constData());
}

void TestSoundOutput::cleanupTestCase()
{
    m_monitor.reset();
    m_server.reset();
}

bool TestSoundOutput::waitForWindows(qsizetype count)
{
    const int timeout = int(count - m_monitor->windows()) * kWindowMs + 20000;
    return QTest::qWaitFor([&] { return m_monitor->windows() >= count || !m_monitor->reading(); }, timeout)
        && m_monitor->windows() >= count;
}

void TestSoundOutput::soundGoesOnAcrossLoopsAndComesBackAfterAPause()
{
    QTemporaryDir folder;
    QVERIFY(writeTone(folder.filePath("lofi.mp3"), 1.0));
    AudioService service(folder.path());
    SinkMonitor &monitor = *m_monitor;
    const qsizetype asked = monitor.windows();
    service.play("lofi");
    QVERIFY(service.isPlaying());
    // One player plays every pass.
    const QMediaPlayer *player = service.player();
    QVERIFY(player);
    QVERIFY2(QTest::qWaitFor([&] { return monitor.firstHeard(asked) >= 0; }, 20000),
        monitor.describe(asked, monitor.windows()).constData());

    // Several ends of the loop, with time after the last to hear whether it
    // went on.
    const qsizetype heard = monitor.firstHeard(asked);
    QVERIFY(waitForWindows(heard + 60));
    QVERIFY2(monitor.longestSilence(heard, heard + 60) < kLongestGapWindows,
        monitor.describe(heard, heard + 60).constData());

    // Paused: silence once what the server already had is played out.
    service.togglePlayPause();
    QVERIFY(!service.isPlaying());
    const qsizetype paused = monitor.windows();
    QVERIFY(waitForWindows(paused + 15));
    QVERIFY2(monitor.silent(paused + 5, paused + 15), monitor.describe(paused, paused + 15).constData());

    // Resumed: heard again at once, and on across the next ends of the loop.
    service.togglePlayPause();
    QVERIFY(service.isPlaying());
    const qsizetype resumed = monitor.windows();
    QVERIFY2(QTest::qWaitFor([&] { return monitor.firstHeard(resumed) >= 0; }, 10000),
        monitor.describe(resumed, monitor.windows()).constData());
    const qsizetype back = monitor.firstHeard(resumed);
    QVERIFY2(back - resumed < 30, monitor.describe(resumed, back + 1).constData());
    QVERIFY(waitForWindows(back + 50));
    QVERIFY2(monitor.longestSilence(back, back + 50) < kLongestGapWindows,
        monitor.describe(back, back + 50).constData());
    QVERIFY(service.isPlaying());
    QCOMPARE(service.currentSoundRawValue(), "lofi");
    QVERIFY(service.player() == player);
}

QTEST_MAIN(TestSoundOutput)
#include "tst_soundoutput.moc"
