// scripts/check-layers over small source trees: each row writes a tree whose
// files include one another as listed and reads which chains the script
// names. The project's own tree is checked by the `layers` test.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestCheckLayers : public QObject
{
    Q_OBJECT

private slots:
    void namesEveryChainToAForbiddenLayer_data();
    void namesEveryChainToAForbiddenLayer();
};

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

void TestCheckLayers::namesEveryChainToAForbiddenLayer_data()
{
    // includes: "file -> included" (each file is written, with its includes
    // as given: quoted, or in brackets when written "<...>"); chains: the lines the script names, none when
    // the tree keeps its layers.
    QTest::addColumn<QStringList>("includes");
    QTest::addColumn<QStringList>("chains");

    QTest::addRow("blocking includes services") << QStringList {"blocking/Relay.cpp -> services/Api.h"}
                                                << QStringList {"blocking/Relay.cpp -> services/Api.h"};
    QTest::addRow("services includes engine") << QStringList {"services/Api.cpp -> engine/Manager.h"}
                                              << QStringList {"services/Api.cpp -> engine/Manager.h"};
    QTest::addRow("engine reaches blocking through its own header")
        << QStringList {"engine/Manager.cpp -> engine/Manager.h", "engine/Manager.h -> blocking/Switch.h"}
        << QStringList {"engine/Manager.cpp -> engine/Manager.h -> blocking/Switch.h",
               "engine/Manager.h -> blocking/Switch.h"};
    QTest::addRow("a screen reaches services through the app") << QStringList {"ui/Screen.cpp -> app/Desk.h",
        "app/Desk.h -> services/Api.h"} << QStringList {"ui/Screen.cpp -> app/Desk.h -> services/Api.h"};
    QTest::addRow("engine includes the app") << QStringList {"engine/Manager.cpp -> app/Root.h"}
                                             << QStringList {"engine/Manager.cpp -> app/Root.h"};
    QTest::addRow("model includes blocking") << QStringList {"model/Record.cpp -> blocking/Switch.h"}
                                             << QStringList {"model/Record.cpp -> blocking/Switch.h"};
    QTest::addRow("the app joins the three beside each other") << QStringList {
        "app/Root.cpp -> engine/Manager.h", "app/Root.cpp -> services/Api.h",
        "app/Root.cpp -> blocking/Switch.h", "engine/Manager.h -> model/Record.h",
        "services/Api.h -> platform/Clock.h", "blocking/Switch.h -> platform/Clock.h",
        "ui/Screen.cpp -> app/Root.h"} << QStringList {};
    QTest::addRow("a header beside the file is its own layer")
        << QStringList {"blocking/Relay.cpp -> Framing.h", "blocking/Framing.h -> platform/Clock.h"}
        << QStringList {};
    // src/ is an include folder, so a bracketed include finds its headers too.
    QTest::addRow("blocking includes services in brackets") << QStringList {
        "blocking/Relay.cpp -> <services/Api.h>"} << QStringList {"blocking/Relay.cpp -> services/Api.h"};
    QTest::addRow("a screen reaches services through a bracketed app header")
        << QStringList {"ui/Screen.cpp -> <app/Desk.h>", "app/Desk.h -> services/Api.h"}
        << QStringList {"ui/Screen.cpp -> app/Desk.h -> services/Api.h"};
    QTest::addRow("bracketed system headers are not followed")
        << QStringList {"platform/Clock.cpp -> <QString>", "model/Record.cpp -> <vector>"} << QStringList {};
    // platform is the ground floor; model builds on it.
    QTest::addRow("platform includes model") << QStringList {"platform/Clock.cpp -> model/Record.h"}
                                             << QStringList {"platform/Clock.cpp -> model/Record.h"};
    QTest::addRow("model includes platform")
        << QStringList {"model/Record.cpp -> platform/Clock.h"} << QStringList {};
    // The top of the checkout is an include folder of the batched builds:
    // a header named from there is the same file.
    QTest::addRow("blocking includes services from the top of the tree") << QStringList {
        "blocking/Relay.cpp -> src/services/Api.h"} << QStringList {"blocking/Relay.cpp -> services/Api.h"};
    QTest::addRow("a screen reaches services through an app header named from the top")
        << QStringList {"ui/Screen.cpp -> <src/app/Desk.h>", "app/Desk.h -> services/Api.h"}
        << QStringList {"ui/Screen.cpp -> app/Desk.h -> services/Api.h"};
    QTest::addRow("the app includes services from the top of the tree")
        << QStringList {"app/Root.cpp -> src/services/Api.h"} << QStringList {};
}

void TestCheckLayers::namesEveryChainToAForbiddenLayer()
{
    QFETCH(QStringList, includes);
    QFETCH(QStringList, chains);

    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QHash<QString, QByteArray> files;
    for (const QString &edge : includes) {
        const QStringList ends = edge.split(QStringLiteral(" -> "));
        QCOMPARE(ends.size(), 2);
        const bool bracketed = ends[1].startsWith(u'<');
        files[ends[0]] += "#include " + (bracketed ? ends[1].toUtf8() : '"' + ends[1].toUtf8() + '"') + '\n';
        // A bracketed name without a folder is a system header: no file of
        // the tree. A quoted one is beside the including file.
        const QString name = bracketed ? ends[1].mid(1, ends[1].size() - 2) : ends[1];
        if (bracketed && !name.contains(u'/'))
            continue;
        // A name from the top of the tree is a file of the tree's src/.
        const QString target = name.startsWith(QStringLiteral("src/")) ? name.mid(4)
            : name.contains(u'/')                                      ? name
                                  : QFileInfo(ends[0]).path() + u'/' + name;
        files.insert(target, files.value(target));
    }
    // The tree is the src/ folder of a checkout.
    const QString src = tree.filePath(QStringLiteral("src"));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(writeFile(src + u'/' + it.key(), "#pragma once\n" + it.value()));

    QProcess script;
    script.start(
        QStringLiteral("bash"), {QStringLiteral(TESSARWIND_SOURCE_DIR "/scripts/check-layers"), src});
    QVERIFY(script.waitForFinished(60'000));
    const QString errors = QString::fromUtf8(script.readAllStandardError());
    QStringList named;
    for (const QString &line : errors.split(u'\n')) {
        if (line.startsWith(QStringLiteral("  ")))
            named.append(line.trimmed());
    }
    named.sort();
    chains.sort();
    QCOMPARE(named, chains);
    QCOMPARE(script.exitCode(), chains.isEmpty() ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestCheckLayers)
#include "tst_checklayers.moc"
