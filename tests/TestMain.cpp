// The test programme's entry: one QApplication (offscreen, no display needed) for every test.
#include "app/AppStart.h"
#include "script/RuntimeFolder.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string runtimeDir = EnsurePrivateRuntimeDir();
    // The user's data folder keeps fallback records: the tests get one of their own, never
    // the real one.
    QTemporaryDir dataHome;
    setenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit().constData(), 1);
    int status = 0;
    {
        QApplication app(argc, argv);
        InitialiseApplication(app, "brenlo-fast-test-sim");
        status = RUN_ALL_TESTS();
    }
    RemovePrivateRuntimeDir(runtimeDir);
    return status;
}
