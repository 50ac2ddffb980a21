#pragma once
// The command line of both programs. Each program declares its options in one place, in its
// main file; this parses them before anything else starts, so that --help, --version and a
// usage error need neither the device library nor a display.
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <iosfwd>
#include <optional>
#include <string>

class TCommandLine {
public:
    // Program is the name the user types; Summary the first line of --help.
    TCommandLine(std::string Program, const QString& Summary);

    void AddOption(const QCommandLineOption& Option);

    // Parses the arguments after argv[0]. Returns nothing when the program is to go on;
    // otherwise the exit status: ExitOk after --help or --version was written to Out, or
    // ExitUsage after one line on Err. Neither program takes positional arguments.
    std::optional<int> Parse(int Argc, char** Argv, std::ostream& Out, std::ostream& Err);

    bool IsSet(const QCommandLineOption& Option) const { return Parser.isSet(Option); }
    // Every value of a repeatable option.
    QStringList Values(const QCommandLineOption& Option) const { return Parser.values(Option); }
    // The value of an option that may be given once; a second one is a usage error, reported
    // through Error (one line, without the program name).
    std::optional<QString> SingleValue(const QCommandLineOption& Option, std::string& Error) const;

    // Writes "PROGRAM: Message (see PROGRAM --help)" to Err and returns ExitUsage.
    int UsageError(const std::string& Message, std::ostream& Err) const;

    const std::string& ProgramName() const { return Program; }

    // Lets Option take one positional argument after it (--export FORMAT FILE); without such
    // an option, a positional argument stays a usage error.
    void AllowPositionalWith(const QCommandLineOption& Option)
    {
        PositionalOptions << Option.names().constFirst();
    }
    QStringList Positional() const { return Parser.positionalArguments(); }

private:
    std::string Program;
    QCommandLineParser Parser;
    QStringList PositionalOptions;
};
