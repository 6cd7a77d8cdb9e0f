// Which renderer draws the screens: the software renderer where OpenGL
// rasterises on the CPU or is missing, Qt Quick's own choice on a GPU, and
// always the one the user named.

#include "ui/platform/RendererChoice.h"

#include <QTest>

class TestRendererChoice : public QObject
{
    Q_OBJECT

private slots:
    void softwareWhereOpenGlRunsOnTheCpu_data();
    void softwareWhereOpenGlRunsOnTheCpu();
};

// Each row gives the OpenGL renderer string and whether the user named a renderer, and states the
// expected software decision.
void TestRendererChoice::softwareWhereOpenGlRunsOnTheCpu_data()
{
    QTest::addColumn<bool>("userNamed");
    QTest::addColumn<QString>("renderer");
    QTest::addColumn<bool>("software");
    // Known CPU rasterisers and an empty string must all give software.
    QTest::addRow("llvmpipe") << false << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
    QTest::addRow("softpipe") << false << "softpipe" << true;
    QTest::addRow("classic swrast") << false << "Mesa X11 swrast" << true;
    QTest::addRow("windows' rasteriser") << false << "Software Rasterizer" << true;
    QTest::addRow("swiftshader") << false << "Google SwiftShader" << true;
    QTest::addRow("no OpenGL") << false << "" << true;
    // The AMD row contains "LLVM" and the virgl row contains "Mesa", yet both must stay on the
    // GPU, so the decision cannot rest on those words alone.
    QTest::addRow("intel") << false << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
    QTest::addRow("amd") << false << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)"
                         << false;
    QTest::addRow("nvidia") << false << "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2" << false;
    QTest::addRow("virtual gpu") << false << "virgl (Mesa Intel(R) Xe Graphics)" << false;
    // Once the user has named a renderer, prefersSoftware returns false even for llvmpipe or a
    // missing OpenGL, leaving the user's choice in place.
    QTest::addRow("user named one, llvmpipe") << true << "llvmpipe (LLVM 15.0.6, 256 bits)" << false;
    QTest::addRow("user named one, no OpenGL") << true << "" << false;
}

void TestRendererChoice::softwareWhereOpenGlRunsOnTheCpu()
{
    QFETCH(bool, userNamed);
    QFETCH(QString, renderer);
    QFETCH(bool, software);
    QCOMPARE(RendererChoice::prefersSoftware(userNamed, renderer), software);
}

// Only a core application is created; the decision is tested on strings alone, with no window or
// OpenGL context.
QTEST_GUILESS_MAIN(TestRendererChoice)
#include "tst_rendererchoice.moc"
