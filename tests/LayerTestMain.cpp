// The entry of a layer's test programme below the window: a QCoreApplication (a
// QGuiApplication, offscreen, where the layer paints) and no window toolkit.
#include <QCoreApplication>
#include <QTemporaryDir>
#ifdef BRENLO_TEST_GUI
#include <QGuiApplication>
#endif

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The user's data folder keeps fallback records: the tests get one of their own, never
    // the real one.
    QTemporaryDir dataHome;
    setenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit().constData(), 1);
#ifdef BRENLO_TEST_GUI
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
