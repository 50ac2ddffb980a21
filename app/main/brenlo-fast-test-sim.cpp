// The operator window on the simulated bench, for demonstrations, training and tests:
//   brenlo-fast-test-sim                      the window and a bench window (with a display),
//                                             or the demonstration script headless (without)
//   brenlo-fast-test-sim --script FILE [--show]   runs a bench script and exits
#include "app/AppStart.h"
#include "app/MainForm.h"
#include "bench/BenchWindow.h"
#include "bench/RuntimeFolder.h"
#include "bench/ScriptFile.h"
#include "bench/ScriptRunner.h"
#include "bench/SimBench.h"
#include "board/Vornex.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>

#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

namespace {
constexpr const char* DemoResource = ":/bench/demo.bench";
constexpr const char* DemoName = "demo.bench";

int Usage()
{
    std::cerr << "usage: brenlo-fast-test-sim [--script FILE [--show]]\n";
    return ScriptFailed;
}

bool HaveDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// Platforms that show nothing to a person: the window on them is only for scripts.
bool HeadlessPlatform()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

// What the bench looks like when a person starts the program: the reference board at 0, the
// board under test at 1 and the cable between them.
void SetUpDefaultBench(TSimBench& Bench)
{
    std::string error;
    Bench.Plug(0, 0x800F, true, std::nullopt, error);
    Bench.Plug(1, 0x800C, false, std::nullopt, error);
    Bench.SetCable(0, 1, error);
}
}  // namespace

int main(int argc, char** argv)
{
    bool script = false, show = false;
    std::string scriptFile;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--script" && !script && i + 1 < argc) {
            script = true;
            scriptFile = argv[++i];
        } else if (word == "--show" && !show) {
            show = true;
        } else {
            return Usage();
        }
    }
    if (show && !script)
        return Usage();
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool platformChosen = platform && *platform;
    if (show && !platformChosen && !HaveDisplay()) {
        // Qt would abort at start without a screen to show the window on.
        std::cerr << "brenlo-fast-test-sim: --show needs a display\n";
        return ScriptFailed;
    }

    std::string text;
    if (script) {
        std::string reason;
        if (!ReadScriptFile(scriptFile, text, reason)) {
            std::cerr << scriptFile << ": cannot read: " << reason << '\n';
            return ScriptFailed;
        }
    }
    bool demo = !script && !HaveDisplay();
    const std::string runtimeDir = PrepareSimEnvironment(script ? show : !demo);
    if (!script && !demo && !platformChosen) {
        // A display variable may name a server that is not there, and Qt aborts when no
        // platform of its list starts: end the list with one that always does, and run the
        // demonstration headless when it is the one that started. Only the platforms whose
        // variable is set are tried, so that Qt does not warn about the others.
        std::string platforms;
        for (const auto& [variable, name] : {std::pair{"DISPLAY", "xcb;"},
                                            std::pair{"WAYLAND_DISPLAY", "wayland;"}}) {
            const char* value = std::getenv(variable);
            if (value && *value)
                platforms += name;
        }
        ::setenv("QT_QPA_PLATFORM", (platforms + "offscreen").c_str(), 1);
    }

    int status = 0;
    {
        QApplication app(argc, argv);
        InitialiseApplication(app);
        // Never deleted: a worker given up after a lock-up may still be inside a transfer on
        // the bench when the program exits.
        auto* bench = new TSimBench;
        SetDeviceLibrary(bench);
        demo = demo || (!script && HeadlessPlatform());

        if (script) {
            status = RunScriptOnOperatorWindow(*bench, scriptFile, text, std::cout, std::cerr);
        } else if (demo) {
            QFile file(QString::fromLatin1(DemoResource));
            if (!file.open(QIODevice::ReadOnly)) {
                std::cerr << "brenlo-fast-test-sim: no display, and the demonstration script is "
                             "missing from this build\n";
                status = ScriptFailed;
            } else {
                std::cout << "No display: running the demonstration script headless.\n";
                text = file.readAll().toStdString();
                status = RunScriptOnOperatorWindow(*bench, DemoName, text, std::cout, std::cerr);
            }
        } else {
            SetUpDefaultBench(*bench);
            CreateMainForm();
            TBenchWindow benchWindow(*bench);
            benchWindow.ShowBeside(*MainForm);
            status = RunOperatorWindow(app);
        }
    }
    RemovePrivateRuntimeDir(runtimeDir);
    return status;
}
