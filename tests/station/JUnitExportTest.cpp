// The JUnit export of a day at a station, as a CI server reads it: the file validates against
// the schema of the rules (tests/records/junit.xsd) with xmllint, every planned section is a
// test case of its run's suite, and each kind of result is the element a CI server shows.
#include "tests/ProgramRun.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// What one section of a run must look like in the export. Name, Outcome, Type and Message are
// compared exactly, with one exception: a skipped case whose Message is "" only has to give some
// reason that begins with "not run: ".
struct TCaseWant {
    const char* Name;
    const char* Outcome;  // "" (passed), "failure", "error" or "skipped"
    const char* Type;     // of a failure or an error
    const char* Message;
    // Matched as a whole line, so leading tabs and spaces count. Null leaves the text unchecked;
    // it doesn't ask for an empty one.
    const char* OutLine;  // a line its system-out holds, or null
};

// Cases stand in the order the suite must list them, since they are compared by index. Status is
// the program's exit status and says less than the cases do: the FIFO size mismatch has a failed
// case and the lock-up has two errors, yet both expect 0.
struct TRunWant {
    const char* Kind;
    QStringList Args;  // --run-once's; empty: the lock-up's bench script
    int Status;
    std::vector<TCaseWant> Cases;
};

// Outcome stays "" unless a failure, error or skipped element follows the test case, so "" means
// passed, as in TCaseWant.
struct TCaseGot {
    std::string Name, ClassName, Outcome, Type, Message, Out;
};

// Counts holds the numbers the file claims in the suite's attributes. The test tallies Cases
// itself and compares the two.
struct TSuiteGot {
    std::string Name;
    std::map<std::string, int> Counts;  // tests, failures, errors, skipped
    std::map<std::string, std::string> Properties;
    std::vector<TCaseGot> Cases;
};

// The lock-up on the bench, with the counter 20 times as fast: the reference board's reader
// never returns in test 0, so test 2 never runs.
const char* const LockUpScript = R"(records runs.sqlite
plug 0 0x800F reference
plug 1 0x800C
cable 0 1
fault 0 hang
fault 1 slow 2
tick
speed 20
select TestsList "Test 0"
click AddButton
select TestsList "Test 2"
click AddButton
click TestNewButton
unplug 0
wait-released
)";

// Reads the file as a flat stream of start tags and files each one under the suite or case opened
// last. That relies on document order: a property or testcase must come after its testsuite, and a
// result or system-out after its testcase. Error is written only when the XML is malformed, so the
// caller passes in an empty string; the suites read up to that point are still returned.
std::vector<TSuiteGot> ReadSuites(const QByteArray& Bytes, std::string* Error)
{
    std::vector<TSuiteGot> suites;
    QXmlStreamReader xml(Bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Looks at the element the reader stands on, so it must be called before the reader moves.
        // A missing attribute reads as "".
        const auto attribute = [&xml](const char* Name) {
            return xml.attributes().value(QLatin1String(Name)).toString().toStdString();
        };
        const QStringView name = xml.name();
        if (name == QLatin1String("testsuite")) {
            suites.emplace_back();
            suites.back().Name = attribute("name");
            // std::stoi throws on an empty text, so a suite that lacks one of the four counts ends
            // the test instead of passing as 0.
            for (const char* count : {"tests", "failures", "errors", "skipped"})
                suites.back().Counts[count] = std::stoi(attribute(count));
        } else if (name == QLatin1String("property")) {
            // A repeated name overwrites the earlier value.
            suites.back().Properties[attribute("name")] = attribute("value");
        } else if (name == QLatin1String("testcase")) {
            suites.back().Cases.push_back({attribute("name"), attribute("classname"), "", "", "", ""});
        } else if (name == QLatin1String("failure") || name == QLatin1String("error") ||
                   name == QLatin1String("skipped")) {
            // A second result element in the same case would replace the first.
            TCaseGot& c = suites.back().Cases.back();
            c.Outcome = name.toString().toStdString();
            c.Type = attribute("type");
            c.Message = attribute("message");
        } else if (name == QLatin1String("system-out")) {
            // readElementText moves the reader on to the end tag, so neither name nor attribute
            // may be used after it.
            suites.back().Cases.back().Out = xml.readElementText().toStdString();
        }
    }
    // atEnd is also true after a parse error, so the loop stops there and only this check tells a
    // broken file from a complete one.
    if (xml.hasError())
        *Error = xml.errorString().toStdString();
    return suites;
}

TEST(JUnitExport, ADayOfEveryKindOfResultIsValidJUnitWithACasePerPlannedSection)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sim = QStringLiteral(SIM_PROGRAM);
    const QString slowMismatch = QStringLiteral("Mismatch: 00000000 XOR 00000001 = 00000001");
    // The order matters. It is the order the runs are stored in, it sets the serials SN-1, SN-2
    // and so on, and the suites are matched to it by index. The corrupted word must stay second
    // and its retest last, because the last entry is given SN-2. Expected values follow from the
    // faults: stream-xor 5 0x0200 turns one of 0255 and 0055 into the other, hence "Mismatch @ 5:
    // 0255 <> 0055".
    const std::vector<TRunWant> runs = {
        {"pass, every check",
         {QStringLiteral("--tests=2,0"), QStringLiteral("--dio-config"), QStringLiteral("--slow-dio"),
          QStringLiteral("--fifo-size")},
         0,
         {{"Basic Config", "", "", "", "Basic Config: PASS"},
          {"Write ABC, Read D", "", "", "", "Write ABC, Read D: PASS"},
          {"Write D, Read ABC", "", "", "", "Write D, Read ABC: PASS"},
          {"Fast DIO", "", "", "", "Fast DIO: PASS"},
          {"Test 2", "", "", "", "Test 2 => Reference board writing to test board (40MHz clock source)."},
          {"Test 0", "", "", "", nullptr},
          {"FIFO sizes", "", "", "", "FIFO sizes match."}}},
        {"corrupted word",
         {QStringLiteral("--tests=2,0"), QStringLiteral("--fault=1 stream-xor 5 0x0200")},
         1,
         {{"Fast DIO", "failure", "FAIL", "Test 2: mismatchedWords 1 words, at most 0 words",
           "Fast DIO: FAIL"},
          {"Test 2", "failure", "FAIL", "mismatchedWords 1 words, at most 0 words",
           "\tMismatch @ 5: 0255 <> 0055"},
          {"Test 0", "", "", "", nullptr}}},
        {"short transfer",
         {QStringLiteral("--tests=0"), QStringLiteral("--fault=1 short-transfer 512")},
         1,
         {{"Fast DIO", "failure", "FAIL", "Test 0: bytesShort 1536 bytes, at most 0 bytes", nullptr},
          {"Test 0", "failure", "FAIL", "bytesShort 1536 bytes, at most 0 bytes", nullptr}}},
        {"slow DIO",
         {QStringLiteral("--tests=2,0"), QStringLiteral("--slow-dio"),
          QStringLiteral("--fault=1 stuck-high 0x1")},
         1,
         {{"Write ABC, Read D", "failure", "FAIL", "mismatchedSteps 160 steps, at most 0 steps",
           "Bits that may be stuck low: 00000001"},
          {"Write D, Read ABC", "failure", "FAIL", "mismatchedSteps 160 steps, at most 0 steps",
           "Bits that may be stuck high: 00000001"},
          {"Fast DIO", "skipped", "", "", nullptr},
          {"Test 2", "skipped", "", "", nullptr},
          {"Test 0", "skipped", "", "", nullptr}}},
        {"device error in a transfer",
         {QStringLiteral("--tests=2"), QStringLiteral("--fault=1 status DIO_StreamFrame 5")},
         1,
         {{"Fast DIO", "error", "device error", "Test 2: Error 5 reading frame from board under test.",
           nullptr},
          {"Test 2", "error", "device error", "Error 5 reading frame from board under test.",
           "  Error 5 reading frame from board under test."}}},
        {"device error in the basic configuration",
         {QStringLiteral("--tests=0"), QStringLiteral("--dio-config"),
          QStringLiteral("--fault=1 status DIO_ConfigureEx 5")},
         1,
         {{"Basic Config", "error", "device error", "Error 5 tristating board under test.",
           "This isn't going to work."},
          {"Fast DIO", "skipped", "", "not run: The basic configuration check failed.", nullptr},
          {"Test 0", "skipped", "", "not run: The basic configuration check failed.", nullptr}}},
        {"disconnection",
         {QStringLiteral("--tests=2"), QStringLiteral("--slow-dio"),
          QStringLiteral("--fault=1 unplug-after DIO_StreamFrame 3")},
         1,
         {{"Write ABC, Read D", "", "", "", nullptr},
          {"Write D, Read ABC", "", "", "", nullptr},
          {"Fast DIO", "error", "disconnection",
           "Test 2: Board under test disconnected during Test 2.", nullptr},
          {"Test 2", "error", "disconnection", "Board under test disconnected during Test 2.",
           "  Error 1617 reading frame from board under test."}}},
        {"FIFO size mismatch, the run passes",
         {QStringLiteral("--tests=2"), QStringLiteral("--fifo-size"), QStringLiteral("--fault=1 fifo 8192")},
         0,
         {{"Fast DIO", "", "", "", nullptr},
          {"Test 2", "", "", "", nullptr},
          {"FIFO sizes", "failure", "FAIL", "fifoSize 8 kB, expected 128 kB",
           "FIFO size mismatch detected!"}}},
        {"lock-up",
         {},
         0,
         {{"Fast DIO", "error", "lock-up", "Test 0: DIO read thread locked up on REFERENCE board.",
           nullptr},
          {"Test 0", "error", "lock-up", "DIO read thread locked up on REFERENCE board.",
           "PLEASE UNPLUG. The test can't continue."},
          {"Test 2", "skipped", "", "not run: Lock-up in test 0.", nullptr}}},
        {"retest of the corrupted word's board passes",
         {QStringLiteral("--tests=2,0")},
         0,
         {{"Fast DIO", "", "", "", nullptr}, {"Test 2", "", "", "", nullptr}, {"Test 0", "", "", "", nullptr}}},
    };
    // Every run works in the same folder and names runs.sqlite, the script by its first line, so
    // the records gather in one file for a single export.
    for (size_t i = 0; i < runs.size(); ++i) {
        const TRunWant& run = runs[i];
        const TProgramResult result =
            run.Args.isEmpty()
                ? RunProgram(sim, {QStringLiteral("--script"), QStringLiteral("-")}, dir.path(),
                             LockUpScript)
                : RunProgram(sim,
                             QStringList{QStringLiteral("--run-once"),
                                         QStringLiteral("--records=runs.sqlite"),
                                         QStringLiteral("--clock=40"), QStringLiteral("--serial"),
                                         // The retest is the corrupted word's board again.
                                         QStringLiteral("SN-%1").arg(i + 1 == runs.size() ? 2 : i + 1)} +
                                 run.Args,
                             dir.path());
        // Stops at the first wrong status, since the later comparisons need one stored record per
        // entry.
        ASSERT_EQ(result.Status, run.Status) << run.Kind << result.Out << result.Err;
    }

    const TProgramResult exported = RunProgram(
        sim, {QStringLiteral("--records=runs.sqlite"), QStringLiteral("--export"),
              QStringLiteral("junit"), QStringLiteral("day.xml")},
        dir.path());
    ASSERT_EQ(exported.Status, 0) << exported.Err;

    // A missing xmllint fails the test rather than skipping it, so the schema check can't silently
    // drop out.
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    ASSERT_FALSE(xmllint.isEmpty()) << "xmllint is not installed (tools/install-deps.sh installs it)";
    QProcess validate;
    validate.setWorkingDirectory(dir.path());
    validate.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--schema"),
                             QStringLiteral(JUNIT_SCHEMA), QStringLiteral("day.xml")});
    ASSERT_TRUE(validate.waitForFinished(60000));
    // Not fatal, so a file that breaks the schema still gets its cases compared below.
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardError().toStdString();

    QFile file(dir.filePath(QStringLiteral("day.xml")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::string error;
    std::vector<TSuiteGot> suites = ReadSuites(file.readAll(), &error);
    ASSERT_TRUE(error.empty()) << error;
    // Must be fatal: the loop below indexes suites by the position in runs.
    ASSERT_EQ(suites.size(), runs.size());
    std::reverse(suites.begin(), suites.end());  // the export lists the most recent first

    // The retest has the same serial as the corrupted word's run, so names built from the serial
    // alone would collide here.
    std::set<std::string> names;
    std::map<std::string, std::string> classNames;  // section -> class name, across all runs
    for (size_t i = 0; i < runs.size(); ++i) {
        const TRunWant& run = runs[i];
        const TSuiteGot& suite = suites[i];
        SCOPED_TRACE(run.Kind);
        names.insert(suite.Name);
        for (const char* property : {"serial", "station", "operator", "referenceBoard", "planName",
                                     "planDigest", "referencePid", "underTestPid", "clockHz",
                                     "verdict"})
            EXPECT_EQ(suite.Properties.count(property), 1u) << property;
        // Exactly 16 lower-case hex digits after the prefix; at() throws if the property is
        // absent.
        EXPECT_TRUE(QString::fromStdString(suite.Properties.at("planDigest"))
                        .contains(QRegularExpression(QStringLiteral("^sha256:[0-9a-f]{16}$"))));
        ASSERT_EQ(suite.Cases.size(), run.Cases.size());
        // Only "tests" is set up front; the other keys appear when a case adds to them. The slow
        // DIO run ends with 5 tests, 2 failures and 3 skipped.
        std::map<std::string, int> counts{{"tests", static_cast<int>(suite.Cases.size())}};
        for (size_t c = 0; c < run.Cases.size(); ++c) {
            const TCaseWant& want = run.Cases[c];
            const TCaseGot& got = suite.Cases[c];
            SCOPED_TRACE(want.Name);
            EXPECT_EQ(got.Name, want.Name);
            EXPECT_EQ(got.Outcome, want.Outcome);
            EXPECT_EQ(got.Type, want.Type);
            // The slow DIO run leaves its three skip messages empty, so their wording is free
            // after the prefix. Skips with a message, such as "not run: Lock-up in test 0.", fall
            // through to the exact comparison.
            if (got.Outcome == "skipped" && !*want.Message)
                EXPECT_TRUE(got.Message.rfind("not run: ", 0) == 0) << got.Message;
            else
                EXPECT_EQ(got.Message, want.Message);
            if (want.OutLine) {
                // The added line breaks let the first and last lines match too, and keep a wanted
                // line from matching as part of a longer one.
                EXPECT_NE(("\n" + got.Out + "\n").find("\n" + std::string(want.OutLine) + "\n"),
                          std::string::npos)
                    << got.Out;
            }
            // Turns the element's name into the name of the suite attribute that counts it.
            if (!got.Outcome.empty())
                ++counts[got.Outcome == "failure" ? "failures"
                         : got.Outcome == "error" ? "errors"
                                                  : "skipped"];
            // emplace keeps the first class name seen for a section, so each later run is held to
            // it; for a new section the check compares the name with itself.
            const auto [known, added] = classNames.emplace(got.Name, got.ClassName);
            EXPECT_EQ(known->second, got.ClassName) << "the class name changes between runs";
        }
        // operator[] gives 0 for a kind that never occurred, so the suite must state that 0 as
        // well.
        for (const char* count : {"tests", "failures", "errors", "skipped"})
            EXPECT_EQ(suite.Counts.at(count), counts[count]) << count;
    }
    EXPECT_EQ(names.size(), runs.size()) << "two runs share a suite name";
    // Pins the spelling itself, which the check between runs can't do: spaces are dropped and the
    // comma becomes an underscore.
    EXPECT_EQ(classNames.at("Test 2"), "brenlo.fast.Test2");
    EXPECT_EQ(classNames.at("Write ABC, Read D"), "brenlo.slowdio.WriteABC_ReadD");
}

}  // namespace
