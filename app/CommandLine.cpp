/*
 * Parses the arguments against options added beforehand, and settles help, version and usage
 * errors on the spot. AddOption and AllowPositionalWith have to be called before Parse, which
 * leaves its result in Parser; IsSet, Values, SingleValue and Positional then read from there.
 * When the program should stop, Parse returns an exit status, and its errors go through UsageError
 * so that they share one form.
 */
#include "app/CommandLine.h"

#include "app/ExitStatus.h"
#include "app/Version.h"
#include "records/TerminalText.h"

#include <QStringList>

#include <ostream>
#include <utility>

TCommandLine::TCommandLine(std::string ProgramName, const QString& Summary)
    : Program(std::move(ProgramName))
{
    Parser.setApplicationDescription(Summary);
    // Qt's own help option would add --help-all for the window toolkit's options, which these
    // programs do not take.
    Parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show these options and exit.")));
    Parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                                        QStringLiteral("Show the version and exit.")));
}

void TCommandLine::AddOption(const QCommandLineOption& Option) { Parser.addOption(Option); }

std::optional<int> TCommandLine::Parse(int Argc, char** Argv, std::ostream& Out,
                                       std::ostream& Err)
{
    // QCommandLineParser takes the first entry as the program's name and skips it, so Program
    // stands in for argv[0].
    QStringList arguments{QString::fromStdString(Program)};
    for (int i = 1; i < Argc; ++i)
        arguments << QString::fromLocal8Bit(Argv[i]);
    // Unlike process, parse returns on an error instead of ending the program.
    if (!Parser.parse(arguments)) {
        QString reason = Parser.errorText();
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        return UsageError(reason.toStdString(), Err);
    }
    // Tested before the positional arguments, so --help answers even when a stray argument is
    // present.
    if (Parser.isSet(QStringLiteral("help"))) {
        // The first line names the program as the user types it, wherever it was started from.
        QString text = Parser.helpText();
        const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
        text.replace(0, firstLineEnd,
                     QStringLiteral("Usage: %1 [options]").arg(QString::fromStdString(Program)));
        Out << text.toStdString() << std::flush;
        return ExitOk;
    }
    if (Parser.isSet(QStringLiteral("version"))) {
        Out << Program << ' ' << BrenloVersion << '\n' << std::flush;
        return ExitOk;
    }
    // At most one is allowed, however many such options are set. With --export csv a.csv b.csv,
    // csv is the option's value, a.csv is allowed, and b.csv, at index 1, is reported.
    qsizetype allowed = 0;
    for (const QString& name : PositionalOptions)
        if (Parser.isSet(name))
            allowed = 1;
    if (Parser.positionalArguments().size() > allowed)
        return UsageError("unexpected argument '" +
                              Parser.positionalArguments().at(allowed).toStdString() + "'",
                          Err);
    return std::nullopt;
}

std::optional<QString> TCommandLine::SingleValue(const QCommandLineOption& Option,
                                                 std::string& Error) const
{
    const QStringList values = Parser.values(Option);
    if (values.isEmpty())
        return std::nullopt;
    const std::string name = "--" + Option.names().constFirst().toStdString();
    // The last value is returned even when Error is set, so callers have to look at Error as well;
    // it is left untouched when the value is good.
    if (values.size() > 1)
        Error = name + " is given more than once";
    else if (values.constFirst().isEmpty())
        Error = name + " needs a value";
    return values.constLast();
}

int TCommandLine::UsageError(const std::string& Message, std::ostream& Err) const
{
    // A message may quote what was typed (an argument, a serial): escaped for the terminal.
    Err << Program << ": " << TerminalText(QString::fromStdString(Message)).toStdString()
        << " (see " << Program << " --help)\n" << std::flush;
    return ExitUsage;
}
