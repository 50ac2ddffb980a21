// The test programme's entry: one QApplication (offscreen, no display needed) for every test.
#include "app/AppStart.h"
#include "bench/RuntimeFolder.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string runtimeDir = EnsurePrivateRuntimeDir();
    int status = 0;
    {
        QApplication app(argc, argv);
        InitialiseApplication(app, "brenlo-fast-test-sim");
        status = RUN_ALL_TESTS();
    }
    RemovePrivateRuntimeDir(runtimeDir);
    return status;
}
