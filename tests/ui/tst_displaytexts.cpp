// The palette's hex reader and the texts the cards and the menu-bar overview
// show for time left and money, how their progress bars fill, and the
// cards' shadow.
#include "services/StatisticsService.h"
#include "ui/main/HexColor.h"
#include "ui/main/Palette.h"
#include "ui/main/ProgressFill.h"
#include "ui/main/SessionFormat.h"
#include "ui/main/ShadowProvider.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdio>

// Checks the helpers that turn values into texts and colours, the progress bar's fill and the card
// shadow image, in part under locales that write a decimal comma.
class DisplayTextsTest : public QObject
{
    Q_OBJECT

private slots:
    // Locales with a decimal comma, made for this run (LOCPATH), so the
    // texts can be read under them.
    void initTestCase()
    {
        // The temporary directory holds the compiled locales; without it localedef has nowhere to
        // write them.
        QVERIFY(m_locales.isValid());
        for (const QString &name : {QStringLiteral("de_DE"), QStringLiteral("fr_FR")}) {
            QProcess localedef;
            // -c writes the locale even if localedef warns, -i names the source definition and -f
            // the charset, and the output path is the name setlocale will look up.
            localedef.start(QStringLiteral("localedef"),
                {QStringLiteral("-c"), QStringLiteral("-i"), name, QStringLiteral("-f"),
                    QStringLiteral("UTF-8"), m_locales.filePath(name + QStringLiteral(".UTF-8"))});
            QVERIFY2(localedef.waitForFinished(60000), "localedef (Debian package locales) did not run");
            QVERIFY2(QFileInfo::exists(m_locales.filePath(name + QStringLiteral(".UTF-8"))),
                localedef.readAllStandardError().constData());
        }
        // LOCPATH makes the C library look for locales in this directory, so de_DE.UTF-8 and
        // fr_FR.UTF-8 resolve without being installed for the whole system.
        qputenv("LOCPATH", QFile::encodeName(m_locales.path()));
    }

    // The C locale is restored after every test function, so a locale set by one row does not
    // change how the next test formats numbers.
    void cleanup() { std::setlocale(LC_ALL, "C"); }

    // Traced from the rows: one leading # and surrounding whitespace are dropped, then six
    // characters read as RGB and eight as ARGB (alpha 80 becomes 128), and any other length gives
    // opaque black. Reading runs in base 16 from the start, accepts a 0x prefix and stops at the
    // first other character, so 12345g gives 0x012345. Length counts user-perceived characters, so
    // an accented e counts once.
    void hexColour_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("expected");
        const QColor green = QColor::fromRgb(34, 197, 94);
        const QColor black = QColor::fromRgb(0, 0, 0);
        QTest::addRow("with #") << "#22c55e" << green;
        QTest::addRow("without #") << "22c55e" << green;
        QTest::addRow("blanks and line break around") << "  #22c55e\n" << green;
        QTest::addRow("alpha first") << "#80ff0000" << QColor::fromRgb(255, 0, 0, 128);
        QTest::addRow("fully transparent") << "#00ff0000" << QColor::fromRgb(255, 0, 0, 0);
        QTest::addRow("three digits are not white") << "#fff" << black;
        QTest::addRow("empty") << "" << black;
        QTest::addRow("seven digits") << "#1234567" << black;
        QTest::addRow("nothing readable, six") << "#zzzzzz" << black;
        QTest::addRow("nothing readable, eight") << "zzzzzzzz" << QColor::fromRgb(0, 0, 0, 0);
        QTest::addRow("reading stops at g") << "12345g" << QColor::fromRgb(0x01, 0x23, 0x45);
        QTest::addRow("0x prefix counts as characters") << "0x12ab" << QColor::fromRgb(0x00, 0x12, 0xab);
        QTest::addRow("inner # stays and stops reading") << "#12#456" << QColor::fromRgb(0, 0, 0x12);
        QTest::addRow("accented letter is one character")
            << QStringLiteral("abcde\u0301f") << QColor::fromRgb(0x0a, 0xbc, 0xde);
    }

    void hexColour()
    {
        QFETCH(QString, text);
        QFETCH(QColor, expected);
        // rgba() is compared so that the alpha channel counts; zzzzzzzz differs from #zzzzzz only
        // in alpha.
        QCOMPARE(HexColor::parse(text).rgba(), expected.rgba());
    }

    void paletteIsBuiltFromItsHexTexts()
    {
        QCOMPARE(Palette::primary(), QColor::fromRgb(0x00, 0x7a, 0xc1));
        QCOMPARE(Palette::warningLight(), QColor::fromRgb(0xff, 0xfb, 0xeb));
        QCOMPARE(Palette::gray800(), QColor::fromRgb(0x1f, 0x29, 0x37));
        QCOMPARE(Palette::stakeBadgeStroke(), QColor::fromRgb(0xfd, 0xe6, 0x8a));
        // The shadow is black at 8 % opacity: qRound(0.08 × 255) = qRound(20.4) = 20.
        QCOMPARE(Palette::shadow().alpha(), qRound(0.08 * 255));
        QCOMPARE(Palette::shadow().rgb() & 0xffffff, 0u);
    }

    // Minutes are never folded into hours, and seconds always take two digits: 3725 s is 62 × 60 +
    // 5, shown as 62:05.
    void countdowns_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("countdown");
        QTest::addRow("nothing left") << qint64(0) << "0:00";
        QTest::addRow("under a minute") << qint64(59) << "0:59";
        QTest::addRow("61 seconds") << qint64(61) << "1:01";
        QTest::addRow("an hour is not an hour field") << qint64(3600) << "60:00";
        QTest::addRow("minutes are not capped") << qint64(3725) << "62:05";
        QTest::addRow("125 minutes") << qint64(125 * 60) << "125:00";
    }

    void countdowns()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, countdown);
        QCOMPARE(SessionFormat::countdown(seconds), countdown);
        QCOMPARE(SessionFormat::remaining(seconds), countdown + QStringLiteral(" remaining"));
    }

    void secondsLeftTruncatesAndFloorsAtZero()
    {
        const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
        // Partial seconds are dropped rather than rounded (59.9 s gives 59), and an end already
        // past gives 0, never a negative count.
        QCOMPARE(SessionFormat::secondsLeft(now.addMSecs(59900), now), 59);
        QCOMPARE(SessionFormat::secondsLeft(now.addSecs(45 * 60), now), 2700);
        QCOMPARE(SessionFormat::secondsLeft(now.addSecs(-5), now), 0);
    }

    // The badge keeps the cents. The chip rounds to whole dollars with halves going to the even
    // dollar: 2.50 gives $2, 7.50 gives $8, and one cent gives $0.
    void moneyTexts_data()
    {
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("chip");
        QTest::addRow("one cent") << qint64(1) << "$0.01"
                                  << "$0";
        QTest::addRow("five dollars") << qint64(500) << "$5.00"
                                      << "$5";
        QTest::addRow("7.50") << qint64(750) << "$7.50"
                              << "$8";
        QTest::addRow("half rounds to even") << qint64(250) << "$2.50"
                                             << "$2";
        QTest::addRow("twenty-five") << qint64(2500) << "$25.00"
                                     << "$25";
    }

    void moneyTexts()
    {
        QFETCH(qint64, cents);
        QFETCH(QString, badge);
        QFETCH(QString, chip);
        QCOMPARE(SessionFormat::stakeBadge(cents), badge);
        QCOMPARE(SessionFormat::stakeChip(cents), chip);
    }

    void textsAreTheSameUnderEveryLocale_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addRow("German") << QByteArray("de_DE.UTF-8");
        QTest::addRow("French") << QByteArray("fr_FR.UTF-8");
    }

    // QApplication takes LC_NUMERIC from the environment; printf's "%.2f"
    // then writes a decimal comma.
    void textsAreTheSameUnderEveryLocale()
    {
        QFETCH(QByteArray, locale);
        // setlocale returns null when it cannot find the locale, and without that locale the comma
        // checks would test nothing.
        QVERIFY(std::setlocale(LC_ALL, locale.constData()));
        char plain[16];
        std::snprintf(plain, sizeof plain, "%.2f", 5.0);
        // Confirms that the C library itself now writes a decimal comma, so the dots expected
        // below are not simply the C locale's default.
        QCOMPARE(plain, "5,00");

        QCOMPARE(SessionFormat::stakeBadge(500), QStringLiteral("$5.00"));
        // No grouping separators appear, even in a seven-digit dollar amount.
        QCOMPARE(SessionFormat::stakeBadge(123456789), QStringLiteral("$1234567.89"));
        QCOMPARE(SessionFormat::stakeChip(250), QStringLiteral("$2"));
        QCOMPARE(StatisticsService::formatDollars(350), QStringLiteral("$4"));
        // These whole-number texts round halves to even as well: 3.50 gives $4 and 12.5 % gives
        // 12%.
        QCOMPARE(StatisticsService::formatPercent(0.125), QStringLiteral("12%"));
        QCOMPARE(SessionFormat::remaining(3725), QStringLiteral("62:05 remaining"));
        // The user's own locale stays as it was.
        std::snprintf(plain, sizeof plain, "%.2f", 5.0);
        QCOMPARE(plain, "5,00");
    }

    // Small forward steps of one tick move the bar without easing, whether a second of a 25-minute
    // session (1/1500) or of a one-minute phase (1/60). A drop back to empty, a rise from empty,
    // and values clamped to the track ease: below 0 and NaN clamp to 0, and above 1 clamps to 1.
    void progressFill_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("eases");
        QTest::addRow("a second of a 25-minute session")
            << 0.3 << 0.3 + 1.0 / 1500 << 0.3 + 1.0 / 1500 << false;
        QTest::addRow("a second of a one-minute phase") << 0.5 << 0.5 + 1.0 / 60 << 0.5 + 1.0 / 60 << false;
        QTest::addRow("the next phase starts empty") << 1.0 << 0.0 << 0.0 << true;
        QTest::addRow("a bar shown anew") << 0.0 << 0.4 << 0.4 << true;
        QTest::addRow("below zero shows only the track") << 0.5 << -0.2 << 0.0 << true;
        QTest::addRow("above one is full") << 0.5 << 1.7 << 1.0 << true;
        QTest::addRow("half") << 0.0 << 0.5 << 0.5 << true;
        QTest::addRow("not a number is empty") << 0.5 << qQNaN() << 0.0 << true;
    }

    void progressFill()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(double, fraction);
        QFETCH(bool, eases);
        ProgressFill fill;
        fill.setValue(from);
        // The bar reads whether to ease at the moment its fraction changes.
        bool easesWhenFractionChanged = !eases;
        connect(
            &fill, &ProgressFill::fractionChanged, &fill, [&] { easesWhenFractionChanged = fill.eases(); });
        fill.setValue(to);
        QCOMPARE(fill.fraction(), fraction);
        QCOMPARE(fill.eases(), eases);
        QCOMPARE(easesWhenFractionChanged, eases);
    }

    void progressFillPastTheEndStaysFull()
    {
        ProgressFill fill;
        fill.setValue(1.0);
        QSignalSpy fractionChanges(&fill, &ProgressFill::fractionChanged);
        // 1.3 clamps to 1.0, the fraction already shown, so no change is signalled.
        fill.setValue(1.3);
        QCOMPARE(fill.fraction(), 1.0);
        QCOMPARE(fractionChanges.count(), 0);
    }

    void cardShadow_data()
    {
        QTest::addColumn<int>("cornerRadius");
        QTest::addRow("session card") << 12;
        QTest::addRow("content card") << 16;
    }

    // The palette's shadow under the card, fading out over the blur's reach
    // beyond the card's edge, the same on every side.
    void cardShadow()
    {
        QFETCH(int, cornerRadius);
        // The image is a square with an odd side of 2 × (cornerRadius + kSpread) + 1, so it has a
        // single centre pixel at middle.
        const QImage image = ShadowProvider::make(cornerRadius);
        const int spread = ShadowProvider::kSpread, middle = cornerRadius + spread;
        QCOMPARE(image.size(), QSize(2 * middle + 1, 2 * middle + 1));
        const auto alphaAt = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
        QCOMPARE(alphaAt(middle, middle), Palette::shadow().alpha());
        QCOMPARE(image.pixelColor(middle, middle).rgb(), Palette::shadow().rgb());
        // At the card's edge about half the shadow shows; at the reach, none.
        QVERIFY(qAbs(alphaAt(middle, spread) - Palette::shadow().alpha() / 2) <= 2);
        QCOMPARE(alphaAt(middle, 0), 0);
        QCOMPARE(alphaAt(0, 0), 0);
        // Alpha never falls when moving inward from the top edge to the centre.
        for (int y = 1; y <= middle; ++y)
            QVERIFY(alphaAt(middle, y) >= alphaAt(middle, y - 1));
        // The four arms from the centre to each edge carry the same alpha profile.
        for (int i = 0; i <= middle; ++i) {
            QCOMPARE(alphaAt(i, middle), alphaAt(middle, i));
            QCOMPARE(alphaAt(image.width() - 1 - i, middle), alphaAt(middle, i));
            QCOMPARE(alphaAt(middle, image.height() - 1 - i), alphaAt(middle, i));
        }
        // The rounded corner: its blurred edge lies inside the square's.
        QVERIFY(alphaAt(spread, spread) < alphaAt(middle, spread));
    }

private:
    // Removed together with the test object, taking the generated locales with it.
    QTemporaryDir m_locales;
};

QTEST_APPLESS_MAIN(DisplayTextsTest)
#include "tst_displaytexts.moc"
