// Serials and operators that hold control characters, stored in a real SQLite file and read
// with the simulator program as a user reads them: the terminal gets them escaped, one row per
// run; the exports keep them as their formats allow.
#include "../records/CsvReader.h"
#include "../records/RecordFixture.h"
#include "records/RecordStore.h"

#include "tests/ProgramRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace records_test {
namespace {

// Each text is stored as both the serial and the operator of one run.
struct TOutsideText {
    const char* Name;
    QString Text;
    std::string Shown;    // in --history and in the lines that quote it
    std::string CsvCell;  // the cell's bytes
    std::string Json;     // the JSON string's bytes, between its quotes
    QString JUnit;        // the value a JUnit reader gets back
};

const QString Fffd = QString(QChar(QChar::ReplacementCharacter));

const std::vector<TOutsideText> OutsideTexts = {
    {"clear screen", QStringLiteral("SN\x1B[2J1"), "SN\\x1B[2J1", "\"SN\x1B[2J1\"", "SN\\u001b[2J1",
     QStringLiteral("SN") + Fffd + QStringLiteral("[2J1")},
    // A serial that would print a row of its own.
    {"line break", QStringLiteral("SN-2\r\n2024-05-01 09:00:00  SN-9"),
     "SN-2\\r\\n2024-05-01 09:00:00  SN-9", "\"SN-2\r\n2024-05-01 09:00:00  SN-9\"",
     "SN-2\\r\\n2024-05-01 09:00:00  SN-9", QStringLiteral("SN-2\r\n2024-05-01 09:00:00  SN-9")},
    {"bell and tab", QStringLiteral("SN\a3\t"), "SN\\x073\\t", "\"SN\a3\t\"", "SN\\u00073\\t",
     QStringLiteral("SN") + Fffd + QStringLiteral("3\t")},
    {"delete", QStringLiteral("SN\x7F" "4"), "SN\\x7F4", "\"SN\x7F" "4\"", "SN\x7F" "4",
     QStringLiteral("SN\x7F" "4")},
    // C1 CSI, which some terminals take as ESC [.
    {"C1 CSI", QStringLiteral("SN\u009B2J5"), "SN\\x9B2J5", "\"SN\xC2\x9B" "2J5\"",
     "SN\xC2\x9B" "2J5", QStringLiteral("SN\u009B2J5")},
    // The escapes' own form, typed: the backslash is doubled so that it does not read as ESC;
    // one that starts no escape stays single.
    {"backslashes", QStringLiteral("SN\\x1B\\6"), "SN\\\\x1B\\6", "SN\\x1B\\6", "SN\\\\x1B\\\\6",
     QStringLiteral("SN\\x1B\\6")},
};

class OutsideText : public TRecordsFolder {
protected:
    void SetUp() override
    {
        TRecordsFolder::SetUp();
        TRecordStore store;
        ASSERT_TRUE(store.Open(DatabasePath()).Ok);
        for (size_t i = 0; i < OutsideTexts.size(); ++i) {
            TRunRecord r = PassingRun();
            r.Serial = r.Operator = OutsideTexts[i].Text.toStdString();
            r.StartUtc = Utc(1, 9, static_cast<int>(i) + 1);
            store.Write(r);
        }
        store.Flush();
    }

    TProgramResult Sim(const QStringList& Args) const
    {
        return RunProgram(QStringLiteral(SIM_PROGRAM),
                          QStringList{QStringLiteral("--records"), DatabasePath()} + Args,
                          Folder.path());
    }
};

// Nothing a terminal acts on: no C0 control but the line ends, no DEL, no C1.
bool TerminalSafe(const std::string& Bytes)
{
    const QString text = QString::fromStdString(Bytes);
    for (const QChar c : text)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\n')) ||
            (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            return false;
    return true;
}

TEST_F(OutsideText, HistoryShowsItEscapedInTheRowOfItsRun)
{
    const TProgramResult history = Sim({QStringLiteral("--history")});
    ASSERT_EQ(history.Status, 0) << history.Err;
    EXPECT_TRUE(TerminalSafe(history.Out)) << history.Out;
    const std::string table = history.Out.substr(0, history.Out.find("\n\n") + 1);
    EXPECT_EQ(static_cast<size_t>(std::count(table.begin(), table.end(), '\n')),
              1 + OutsideTexts.size())
        << table;
    for (size_t i = 0; i < OutsideTexts.size(); ++i) {
        const TOutsideText& c = OutsideTexts[i];
        SCOPED_TRACE(c.Name);
        const std::string start = "\n2024-05-01 09:0" + std::to_string(i + 1) + ":00  ";
        const size_t row = table.find(start);
        ASSERT_NE(row, std::string::npos) << table;
        const std::string line = table.substr(row + start.size(),
                                              table.find('\n', row + 1) - row - start.size());
        // The serial, padded to its column, then the operator.
        EXPECT_EQ(line.rfind(c.Shown + ' ', 0), 0u) << line;
        EXPECT_NE(line.find("  " + c.Shown + "  "), std::string::npos) << line;
    }
}

TEST_F(OutsideText, OneBoardsHistoryAndAnEmptySelectionShowTheSerialEscaped)
{
    for (const TOutsideText& c : OutsideTexts) {
        SCOPED_TRACE(c.Name);
        const TProgramResult board =
            Sim({QStringLiteral("--history"), QStringLiteral("--serial"), c.Text});
        ASSERT_EQ(board.Status, 0) << board.Err;
        EXPECT_TRUE(TerminalSafe(board.Out)) << board.Out;
        EXPECT_NE(board.Out.find("  " + c.Shown + " "), std::string::npos) << board.Out;

        const TProgramResult none = Sim(
            {QStringLiteral("--history"), QStringLiteral("--serial"), c.Text + QStringLiteral("?")});
        ASSERT_EQ(none.Status, 0) << none.Err;
        EXPECT_EQ(none.Out, "No runs for serial " + c.Shown + "?.\n");
    }
}

TEST_F(OutsideText, AnErrorThatQuotesItIsOneEscapedLine)
{
    for (const TOutsideText& c : OutsideTexts) {
        SCOPED_TRACE(c.Name);
        const TProgramResult usage = Sim({QStringLiteral("--history"), c.Text});
        EXPECT_EQ(usage.Status, 2);
        EXPECT_EQ(usage.Err, "brenlo-fast-test-sim: unexpected argument '" + c.Shown +
                                 "' (see brenlo-fast-test-sim --help)\n");
    }
}

TEST_F(OutsideText, CsvQuotesItAndKeepsItsBytes)
{
    const TProgramResult csv = Sim({QStringLiteral("--export"), QStringLiteral("csv"),
                                    QStringLiteral("-")});
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    EXPECT_TRUE(TerminalSafe(csv.Err)) << csv.Err;
    const auto rows = ReadCsv(QString::fromStdString(csv.Out));
    ASSERT_TRUE(rows) << csv.Out;
    ASSERT_EQ(rows->size(), 1 + OutsideTexts.size());
    for (size_t i = 0; i < OutsideTexts.size(); ++i) {
        const TOutsideText& c = OutsideTexts[i];
        SCOPED_TRACE(c.Name);
        // Latest first: the operator is the fourth column, the serial the seventh.
        const QStringList& row = (*rows)[OutsideTexts.size() - i];
        EXPECT_EQ(row[3], c.Text);
        EXPECT_EQ(row[6], c.Text);
        EXPECT_NE(csv.Out.find("," + c.CsvCell + ",station-a,Europe/Berlin," + c.CsvCell +
                               ",1.0.0,"),
                  std::string::npos);
    }
}

TEST_F(OutsideText, JsonEscapesItAndReadsItBack)
{
    const TProgramResult json = Sim({QStringLiteral("--export"), QStringLiteral("json"),
                                     QStringLiteral("-")});
    ASSERT_EQ(json.Status, 0) << json.Err;
    QJsonParseError error;
    const QJsonArray runs =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.Out), &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.Out;
    ASSERT_EQ(runs.size(), static_cast<qsizetype>(OutsideTexts.size()));
    for (size_t i = 0; i < OutsideTexts.size(); ++i) {
        const TOutsideText& c = OutsideTexts[i];
        SCOPED_TRACE(c.Name);
        const QJsonObject run = runs[static_cast<qsizetype>(OutsideTexts.size() - 1 - i)].toObject();
        EXPECT_EQ(run.value(QStringLiteral("serial")).toString(), c.Text);
        EXPECT_EQ(run.value(QStringLiteral("operator")).toString(), c.Text);
        EXPECT_NE(json.Out.find("\"serial\": \"" + c.Json + "\""), std::string::npos) << json.Out;
    }
}

TEST_F(OutsideText, JUnitIsWellFormedWithWhatXmlCannotHoldAsReplacementCharacters)
{
    const TProgramResult junit = Sim({QStringLiteral("--export"), QStringLiteral("junit"),
                                      QStringLiteral("-")});
    ASSERT_EQ(junit.Status, 0) << junit.Err;
    QXmlStreamReader xml(QByteArray::fromStdString(junit.Out));
    std::vector<QString> serials;
    std::vector<QString> operators;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            xml.name() != QLatin1String("property"))
            continue;
        const auto attributes = xml.attributes();
        if (attributes.value(QLatin1String("name")) == QLatin1String("serial"))
            serials.push_back(attributes.value(QLatin1String("value")).toString());
        if (attributes.value(QLatin1String("name")) == QLatin1String("operator"))
            operators.push_back(attributes.value(QLatin1String("value")).toString());
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString() << '\n' << junit.Out;
    ASSERT_EQ(serials.size(), OutsideTexts.size());
    ASSERT_EQ(operators.size(), OutsideTexts.size());
    for (size_t i = 0; i < OutsideTexts.size(); ++i) {
        const TOutsideText& c = OutsideTexts[i];
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(serials[OutsideTexts.size() - 1 - i], c.JUnit);
        EXPECT_EQ(operators[OutsideTexts.size() - 1 - i], c.JUnit);
    }
}

}  // namespace
}  // namespace records_test
