#include "app/StartError.h"

#include "app/DisplayCheck.h"
#include "records/TerminalText.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>

namespace {
// The line may quote a path, an environment variable or another copy's host: escaped for the
// terminal; the message box shows the text as it is.
void WriteLine(const char* Program, const std::string& Message)
{
    const QByteArray line = TerminalText(QString::fromLocal8Bit(Message)).toLocal8Bit();
    std::fprintf(stderr, "%s: %s\n", Program, line.constData());
    std::fflush(stderr);
}

void ShowBox(const char* Program, const std::string& Message)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(Program), QString::fromLocal8Bit(Message));
}
}  // namespace

int ReportStartError(const char* Program, const std::string& Message, const TDisplay& Found,
                     int Status)
{
    WriteLine(Program, Message);
    if (Found.State != TDisplay::Reachable)
        return Status;
    // Qt picks its platform while QApplication is constructed, so the display has to be set before
    // that.
    UseDisplay(Found);
    int argc = 1;
    // QApplication keeps referring to argc and argv, so these locals are declared before it and
    // outlive it.
    std::string name = Program;
    char* argv[] = {name.data(), nullptr};
    QApplication app(argc, argv);
    if (!OnHeadlessPlatform())
        ShowBox(Program, Message);
    return Status;
}

int ReportStartErrorInApp(const char* Program, const std::string& Message, int Status)
{
    WriteLine(Program, Message);
    if (!OnHeadlessPlatform())
        ShowBox(Program, Message);
    return Status;
}
