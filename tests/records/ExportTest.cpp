/*
 * Checks what the export code writes by reading it back: runs become JSON, CSV or JUnit text, go
 * out through a file, pipe or device, and are parsed again and compared with the records they came
 * from. The format tests share NumberedSetups, whose ids and uids follow the record's place in the
 * list, so a parser can pick one known run out of a whole document. The stream tests go through
 * the writer's Begin, Page and End in that order and hold the result against the document made in
 * one piece. The later tests cover failing outputs, paged reads from the record store and the
 * compact text form of detail lines.
 */
#include "records/Export.h"
#include "records/RecordJson.h"
#include "records/RecordStore.h"

#include "CsvReader.h"
#include "RecordFixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

namespace records_test {
namespace {

class ExportTest : public TRecordsFolder {};

// Ids and uids count from 1 while the list counts from 0: the record at index 1 gets id 2 and uid
// "uid-2". The parsers further down look for exactly these values, so a change in the numbering,
// or in the order of Setups(), breaks them.
std::vector<TRunRecord> NumberedSetups()
{
    std::vector<TRunRecord> records;
    for (const auto& setup : Setups())
        records.push_back(setup.Record);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].Id = static_cast<int64_t>(i + 1);
        records[i].Uid = "uid-" + std::to_string(i + 1);
    }
    return records;
}

TEST_F(ExportTest, JsonHasOneObjectPerRunThatReadsBackAsTheRecord)
{
    const std::vector<TRunRecord> records = NumberedSetups();
    const QString path = FilePath(QStringLiteral("runs.json"));
    QString error;
    ASSERT_TRUE(WriteExportFile(path, ExportJson(records), &error)) << error.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto document = QJsonDocument::fromJson(file.readAll());
    ASSERT_TRUE(document.isArray());
    const QJsonArray runs = document.array();
    ASSERT_EQ(runs.size(), static_cast<qsizetype>(records.size()));
    for (qsizetype i = 0; i < runs.size(); ++i) {
        // A fresh record for each run, so a field the reader fails to set cannot keep the value of
        // the run before and pass the comparison.
        TRunRecord back;
        ASSERT_TRUE(RunRecordFromJson(runs[i].toObject(), &back, &error)) << error.toStdString();
        EXPECT_EQ(back, records[i]);
    }
    // The key has to be there with the value null. For an absent key value() gives an undefined
    // value, and isNull() is false for that, so leaving the key out would fail here.
    EXPECT_TRUE(runs[2].toObject().value("serial").isNull());
    EXPECT_TRUE(runs[2].toObject().value("reference").toObject().value("productId").isNull());
    // A lone CR and a lone LF inside one detail line must come back as they were, neither split
    // into two lines nor turned into one kind of line break.
    EXPECT_EQ(runs[4].toObject().value("detailLines").toArray().at(4).toString(),
              QStringLiteral("odd\rline\nwith breaks"));
}

// A record of the first release's JSON form (the fallback file may still hold one): product
// IDs and masks as numbers, no measurements; it reads with its measurements built.
TEST_F(ExportTest, JsonOfTheFormerFormReadsWithMeasurementsBuilt)
{
    // The old form is made by taking the present JSON of the corrupted run and cutting it back, so
    // a key added to the present form later stays in this object unless it is removed here as
    // well.
    TRunRecord corrupted = Setups()[1].Record;
    corrupted.Uid = "old";
    QJsonObject old = RunRecordToJson(corrupted);
    for (const char* key : {"operator", "host", "timeZone", "utcOffsetSeconds"})
        old.remove(QLatin1String(key));
    // A number 0 in the old form stands for a product ID that was not known: the reader has to
    // turn it into an empty value, not into the ID 0x0000.
    old["reference"] = QJsonObject{{"index", 0}, {"productId", 0}};
    // 32780 is 0x800C in decimal, the value expected back below.
    old["underTest"] = QJsonObject{{"index", 1}, {"productId", 32780}};
    // toArray() and toObject() hand out copies, so the changed sections are gathered in a new
    // array and put back under "sections" afterwards; changing the copies alone would leave the
    // old object as it was.
    QJsonArray sections;
    for (const auto& value : old.value("sections").toArray()) {
        QJsonObject s = value.toObject();
        for (const char* key : {"measurements", "firstMismatch", "startUtc", "endUtc", "clockHz"})
            s.remove(QLatin1String(key));
        // 512 is 0x0200, the mask with bit 9 set. Only "Test 2" gets it and the other sections get
        // 0, so the mask found in Sections[4] below also shows that this section is "Test 2".
        s["stuckHigh"] = s.value("name") == QLatin1String("Test 2") ? 512 : 0;
        s["stuckLow"] = 0;
        s["complexBits"] = 0;
        sections.append(s);
    }
    old["sections"] = sections;
    TRunRecord back;
    QString error;
    ASSERT_TRUE(RunRecordFromJson(old, &back, &error)) << error.toStdString();
    EXPECT_FALSE(back.Reference.ProductId.has_value());
    EXPECT_EQ(back.UnderTest.ProductId, 0x800Cu);
    EXPECT_EQ(back.Sections[4].StuckHigh, 0x0200u);
    // The JSON had no measurements, so they must equal what SectionMeasurements computes from the
    // section's own counts and masks.
    EXPECT_EQ(back.Sections[4].Measurements, SectionMeasurements(back.Sections[4]));
    // Two measurements are beyond their limits and are joined by "; ". No first mismatch follows
    // them, because that key was taken out above; the CSV case in the next test shows the longer
    // text with it.
    EXPECT_EQ(SectionFailureText(back.Sections[4]), "mismatchedWords 1 words > 0; "
                                                    "stuckHighMask 0x0200 > 0x0000");
}

// Every format parsed with a parser of its own kind gives the corrupted word's run the same
// fields: the product ID in hex, the failing measurement with its limit, the first mismatch.
TEST_F(ExportTest, EveryFormatParsesToTheFieldsOfTheFailingSection)
{
    const std::vector<TRunRecord> records = NumberedSetups();
    using TFields = std::map<std::string, std::string>;
    // The figures belong together: word 5 was expected as 0x0055 and came as 0x0255, which differs
    // in bit 9 alone, hence one mismatch and the stuck-high mask 0x0200. Whatever the format, its
    // parser must fill exactly these ten fields, since the maps are compared whole.
    const std::map<std::string, std::string> want = {
        {"serial", "SN-0002"},
        {"operator", "A. Operator"},
        {"uutPid", "0x800C"},
        {"section", "Test 2"},
        {"verdict", "FAIL"},
        {"mismatches", "1"},
        {"stuckHigh", "0x0200"},
        {"firstPosition", "5"},
        {"firstExpected", "0x0055"},
        {"firstReceived", "0x0255"},
    };
    // Brings JSON values to the text form of the other formats: the number 5 becomes "5" and a
    // string stays as it is. Null or a missing key becomes an empty string, which then differs
    // from the wanted field.
    const auto text = [](const QJsonValue& V) {
        return V.isDouble() ? QString::number(V.toDouble()).toStdString()
                            : V.toString().toStdString();
    };
    // Each row pairs a writer with a parser that does not use the program's own reading code, so
    // an error made alike in writing and reading cannot cancel itself out. The lambdas hold
    // records and text by reference and are called while both are still alive.
    const struct {
        const char* Format;
        std::function<QByteArray()> Write;
        std::function<TFields(const QByteArray&)> Parse;
    } cases[] = {
        {"json", [&] { return ExportJson(records); },
         [&](const QByteArray& Bytes) {
             QJsonParseError error{};
             // Index 1 is the run with id 2, and index 4 of its sections is "Test 2". The name is
             // copied into the fields too, so a shifted section shows up as a difference.
             const QJsonObject run = QJsonDocument::fromJson(Bytes, &error).array()[1].toObject();
             EXPECT_EQ(error.error, QJsonParseError::NoError);
             const QJsonObject s = run["sections"].toArray()[4].toObject();
             TFields f{{"serial", text(run["serial"])},
                       {"operator", text(run["operator"])},
                       {"uutPid", text(run["underTest"].toObject()["productId"])},
                       {"section", text(s["name"])},
                       {"verdict", text(s["verdict"])},
                       {"firstPosition", text(s["firstMismatch"].toObject()["position"])},
                       {"firstExpected", text(s["firstMismatch"].toObject()["expected"])},
                       {"firstReceived", text(s["firstMismatch"].toObject()["received"])}};
             // The mismatch count and the mask are looked up among the measurements by name, so
             // their order does not matter. The count is taken from "value", the mask from "text",
             // where it stands in hex. If either is missing, its field is absent and the final
             // comparison fails.
             for (const auto& m : s["measurements"].toArray()) {
                 const QJsonObject o = m.toObject();
                 if (o["name"] == QLatin1String("mismatchedWords")) {
                     f["mismatches"] = text(o["value"]);
                     EXPECT_EQ(o["high"].toDouble(), 0);
                     EXPECT_EQ(o["unit"].toString(), QStringLiteral("words"));
                     EXPECT_EQ(o["outcome"].toString(), QStringLiteral("FAIL"));
                 }
                 if (o["name"] == QLatin1String("stuckHighMask"))
                     f["stuckHigh"] = text(o["text"]);
             }
             return f;
         }},
        {"csv-sections", [&] { return ExportSectionsCsv(records); },
         [&](const QByteArray& Bytes) {
             const auto rows = ReadCsv(QString::fromUtf8(Bytes));
             EXPECT_TRUE(rows.has_value());
             // Without rows there is nothing to dereference; the empty map returned here then
             // fails the comparison with the wanted fields as well.
             if (!rows)
                 return TFields{};
             const QStringList& header = rows->front();
             TFields f;
             // Columns are found by their header name, so their order is free. The header row
             // passes through this loop too, but is skipped because its run_id cell holds the name
             // and not "2". A column that does not exist gives index -1, for which value() returns
             // an empty string.
             for (const auto& row : *rows) {
                 if (row.value(header.indexOf("run_id")) != QLatin1String("2") ||
                     row.value(header.indexOf("section")) != QLatin1String("Test 2"))
                     continue;
                 const auto cell = [&](const char* Name) {
                     return row.value(header.indexOf(QLatin1String(Name))).toStdString();
                 };
                 f = {{"serial", cell("serial")},
                      {"operator", cell("operator")},
                      {"uutPid", cell("uut_pid")},
                      {"section", cell("section")},
                      {"verdict", cell("verdict")},
                      {"mismatches", cell("mismatches")},
                      {"stuckHigh", cell("stuck_high")},
                      {"firstPosition", cell("first_mismatch_position")},
                      {"firstExpected", cell("first_mismatch_expected")},
                      {"firstReceived", cell("first_mismatch_received")}};
                 EXPECT_EQ(cell("failure"), "mismatchedWords 1 words > 0; stuckHighMask 0x0200 > "
                                            "0x0000; first mismatch @ 5: expected 0x0055, "
                                            "received 0x0255");
             }
             return f;
         }},
        {"junit", [&] { return ExportJUnit(records); },
         [&](const QByteArray& Bytes) {
             QXmlStreamReader xml(Bytes);
             TFields f;
             // The reader goes through the elements one by one and does not tell which element
             // encloses the present one, so the last suite id and test case name seen are kept
             // here. A new suite clears the test case, or a name from the suite before would still
             // count.
             QString suite;
             QString testcase;
             while (!xml.atEnd()) {
                 xml.readNext();
                 if (!xml.isStartElement())
                     continue;
                 const auto attribute = [&](const char* Name) {
                     return xml.attributes().value(QLatin1String(Name)).toString();
                 };
                 if (xml.name() == QLatin1String("testsuite")) {
                     suite = attribute("id");
                     testcase.clear();
                 } else if (suite == QLatin1String("uid-2") &&
                            xml.name() == QLatin1String("testcase")) {
                     testcase = attribute("name");
                 } else if (suite == QLatin1String("uid-2") &&
                            xml.name() == QLatin1String("property")) {
                     // Properties are taken by name from the suite "uid-2"; those of the other
                     // runs pass by unread.
                     const std::string value = attribute("value").toStdString();
                     const QString name = attribute("name");
                     if (name == QLatin1String("serial"))
                         f["serial"] = value;
                     if (name == QLatin1String("operator"))
                         f["operator"] = value;
                     if (name == QLatin1String("underTestPid"))
                         f["uutPid"] = value;
                 } else if (suite == QLatin1String("uid-2") && testcase == QLatin1String("Test 2") &&
                            xml.name() == QLatin1String("failure")) {
                     f["section"] = testcase.toStdString();
                     f["verdict"] = "FAIL";
                     // The message: the first measurement beyond its limits; the text: every
                     // measurement, then the first mismatch.
                     EXPECT_EQ(attribute("message"),
                               QStringLiteral("mismatchedWords 1 words, at most 0 words"));
                     // readElementText moves the reader on to the closing tag, which has no
                     // attributes, so the message has to be checked before this line.
                     const QString body = xml.readElementText();
                     // The two failing measurements must come first and the mismatch last, with
                     // any number of further lines between them. The five groups are, in order,
                     // the count, the mask, the position, the expected and the received word. If
                     // the pattern does not match, they are empty and the comparison fails too.
                     const QRegularExpression figure(QStringLiteral(
                         "^mismatchedWords (\\d+) words, at most 0 words: FAIL\n"
                         "stuckHighMask (\\S+), at most 0x0000: FAIL\n(?:.*\n)*"
                         "first mismatch @ (\\d+): expected (\\S+), received (\\S+)$"));
                     const auto match = figure.match(body);
                     EXPECT_TRUE(match.hasMatch()) << body.toStdString();
                     f["mismatches"] = match.captured(1).toStdString();
                     f["stuckHigh"] = match.captured(2).toStdString();
                     f["firstPosition"] = match.captured(3).toStdString();
                     f["firstExpected"] = match.captured(4).toStdString();
                     f["firstReceived"] = match.captured(5).toStdString();
                 }
             }
             // atEnd() also becomes true when the parser meets an error, so the loop ends alike
             // for a whole and for a broken document; this check tells them apart.
             EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
             return f;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        // Through the file the user names, as the program writes it.
        const QString path = FilePath(QStringLiteral("out.") + QLatin1String(c.Format));
        QString error;
        ASSERT_TRUE(WriteExportFile(path, c.Write(), &error)) << error.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(c.Parse(file.readAll()), want);
    }
}

TEST_F(ExportTest, CsvHasOneRowPerRunWithFieldsQuotedWhereTheyMustBe)
{
    // Index 1 is the corrupted run, which has a serial and an operator; index 2 is the aborted
    // one, which lacks several values. Together they show filled and empty cells.
    auto setups = Setups();
    std::vector<TRunRecord> records{setups[1].Record, setups[2].Record};
    records[0].Id = 3;
    records[0].Uid = "u3";
    // Holds both a comma and quotes, so the cell is put in quotes and the inner ones are doubled.
    // The reason below does the same for a line break, which must stay CR LF inside its cell.
    records[0].Station = "Line 2, \"A\"";
    records[0].Reason = "two\r\nlines";
    records[1].Id = 4;
    records[1].Uid = "u4";
    records[1].Station = "plain";
    // The run order "2,0" is quoted for its comma, while the failed sections, joined by "; ", need
    // no quotes. An absent value is an empty cell and differs from zero: single_test is empty in
    // the first row and 0 in the second.
    EXPECT_EQ(ExportCsv(records).toStdString(),
              "id,uid,station,operator,host,time_zone,serial,tool_version,start_utc,end_utc,"
              "reference_index,reference_pid,uut_index,uut_pid,clock_hz,check_dio_config,"
              "check_slow_dio,check_fifo_size,single_test,run_order,verdict,reason,"
              "failed_sections\r\n"
              "3,u3,\"Line 2, \"\"A\"\"\",A. Operator,station-a,Europe/Berlin,SN-0002,1.0.0,"
              "2024-05-01T09:15:02.250Z,2024-05-01T09:15:04.010Z,0,0x800F,1,0x800C,41943040,1,"
              "1,0,,\"2,0\",FAIL,\"two\r\nlines\",Fast DIO; Test 2\r\n"
              "4,u4,plain,,station-a,Europe/Berlin,,1.0.0,2024-05-01T09:15:02.250Z,"
              "2024-05-01T09:15:04.010Z,0,,1,0x800C,41943040,1,1,1,0,,ABORTED,lock-up in Test 0,"
              "Fast DIO; Test 0\r\n");
}

TEST(CsvCellTest, CellsASpreadsheetWouldRunAsFormulasAreWrittenAsText)
{
    // The apostrophe goes in front of the text before the cell is quoted, so it stands inside the
    // quotes. A leading sign alone does not decide: "-1+2" gets the apostrophe, "-1" is a number
    // as a whole and does not.
    const struct {
        const char* Text;
        const char* Cell;
    } cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1+1", "'+1+1"},
        {"-1+2", "'-1+2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "\"'\tcmd\""},  // a tab, a control character, is quoted too
        {"\rcmd", "\"'\rcmd\""},
        {"-1", "-1"},        // a number stays a number
        {"+12.5", "+12.5"},
        {"SN=1", "SN=1"},    // only the first character counts
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(CsvCell(QString::fromLatin1(c.Text)).toStdString(), c.Cell);
    }
}

TEST_F(ExportTest, ARegularFileIsReplacedWholeAndAnyOtherOutputIsWrittenInto)
{
    const QByteArray bytes = ExportCsv(NumberedSetups());
    QString error;

    // A regular file: replaced by a new one, never left half written.
    const QString path = FilePath(QStringLiteral("runs.csv"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents, longer than nothing\n");
    old.close();
    struct stat before {};
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &before), 0);
    ASSERT_TRUE(WriteExportFile(path, bytes, &error)) << error.toStdString();
    struct stat after {};
    ASSERT_EQ(stat(path.toLocal8Bit().constData(), &after), 0);
    // A new inode number means that another file took over the name. Writing into the old file
    // would have kept its number.
    EXPECT_NE(before.st_ino, after.st_ino);
    QFile replaced(path);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(replaced.readAll(), bytes);

    // "-": standard output.
    FILE* out = std::tmpfile();
    // A temporary file takes the place of standard output through the last argument, so the bytes
    // can be read back.
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(WriteExportFile(QStringLiteral("-"), bytes, &error, out)) << error.toStdString();
    std::rewind(out);
    // The buffer is 16 bytes longer than the expected output, so surplus bytes would be read and
    // show as a difference; with the exact size they would be cut off unseen.
    QByteArray written(bytes.size() + 16, '\0');
    written.resize(static_cast<qsizetype>(std::fread(written.data(), 1, written.size(), out)));
    std::fclose(out);
    EXPECT_EQ(written, bytes);

    // A named pipe stays a pipe, and its reader gets everything.
    const QString fifo = FilePath(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QByteArray piped;
    // Opening a pipe for writing waits until someone opens it for reading, so the reader needs a
    // thread of its own; on one thread the test would hang.
    std::thread reader([&] {
        QFile in(fifo);
        if (in.open(QIODevice::ReadOnly))
            piped = in.readAll();
    });
    // The result is kept and checked only after the join: an ASSERT here could leave the test with
    // the thread still joinable, and its destructor would then end the whole program. The join
    // also makes it sound to look at piped.
    const bool ok = WriteExportFile(fifo, bytes, &error);
    reader.join();
    EXPECT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(piped, bytes);
    struct stat pipeStat {};
    ASSERT_EQ(stat(fifo.toLocal8Bit().constData(), &pipeStat), 0);
    EXPECT_TRUE(S_ISFIFO(pipeStat.st_mode));

    // A device that takes nothing: the write fails and says so; the device stays.
    EXPECT_FALSE(WriteExportFile(QStringLiteral("/dev/full"), bytes, &error));
    // On Linux writes to /dev/full fail with "no space left". The message must begin with the
    // output's name.
    EXPECT_TRUE(error.startsWith(QStringLiteral("/dev/full: "))) << error.toStdString();
    EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/full")).isFile());
}

TEST_F(ExportTest, AnExportThatCannotBeWrittenSaysWhereAndLeavesNoPartFile)
{
    // The folder "missing" was never made, so the file cannot be created in it; the error must
    // begin with the full path.
    const QString path = FilePath(QStringLiteral("missing/runs.json"));
    QString error;
    EXPECT_FALSE(WriteExportFile(path, ExportJson({PassingRun()}), &error));
    EXPECT_TRUE(error.startsWith(path));
    EXPECT_FALSE(QFile::exists(path));
}

// The runs split into pages of Size (none for an empty selection) and streamed through the
// format's writer: what a file gets from a paged read.
QByteArray Streamed(const QString& Format, const std::vector<TRunRecord>& Records, size_t Size)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    const auto writer = NewExportWriter(Format, &out);
    EXPECT_TRUE(writer->Begin());
    // Size must not be 0, or the loop would never move on. Five runs with a Size of 2 give pages
    // of 2, 2 and 1, as min() stops the last page at the end of the list.
    for (size_t at = 0; at < Records.size(); at += Size)
        EXPECT_TRUE(writer->Page(std::vector<TRunRecord>(
            Records.begin() + static_cast<std::ptrdiff_t>(at),
            Records.begin() + static_cast<std::ptrdiff_t>(std::min(at + Size, Records.size())))));
    EXPECT_TRUE(writer->End());
    return bytes;
}

TEST_F(ExportTest, EveryFormatStreamedInPagesIsTheWholeDocument)
{
    const std::vector<TRunRecord> runs = NumberedSetups();
    // With too few runs the page sizes below would hardly differ and the seams between pages would
    // go untested.
    ASSERT_GT(runs.size(), 3u);
    const struct {
        const char* Name;
        std::vector<TRunRecord> Runs;
        size_t PageSize;
    } cases[] = {
        {"a page per run", runs, 1},
        {"pages of two, the last one short", runs, 2},
        {"one page holds all", runs, runs.size()},
        {"an empty selection", {}, 1},
    };
    // The empty selection never calls Page, so Begin and End alone must make up a whole document
    // in each format.
    for (const char* format : {"json", "csv", "csv-sections", "junit"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(format) + ": " + c.Name);
            const QString f = QString::fromLatin1(format);
            EXPECT_EQ(Streamed(f, c.Runs, c.PageSize).toStdString(),
                      ExportBytes(f, c.Runs).toStdString());
        }
}

TEST_F(ExportTest, AStreamThatFailsMidwayLeavesTheOldFileAndNoTemporaryOne)
{
    const QString path = FilePath(QStringLiteral("runs.json"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("yesterday's export\n");
    old.close();
    QString error;
    // A first page written, then the runs' source fails: its reason is the one given.
    EXPECT_FALSE(WriteExportStream(
        path,
        [](QIODevice& Out, QString* Reason) {
            // Begin and a page really reach the output before the failure, so the test covers a
            // half-written export and not one that never started.
            const auto writer = NewExportWriter(QStringLiteral("json"), &Out);
            writer->Begin();
            writer->Page({PassingRun()});
            *Reason = QStringLiteral("the server went away");
            return false;
        },
        &error));
    // The callback's reason is passed on word for word, without the path in front that a failing
    // device gets below.
    EXPECT_EQ(error.toStdString(), "the server went away");
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll().toStdString(), "yesterday's export\n");
    // Hidden files are listed as well, so a temporary file whose name begins with a dot would be
    // found too.
    EXPECT_EQ(QDir(Folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("runs.json")});

    // A device that refuses midway: its own reason, as for a whole document.
    EXPECT_FALSE(WriteExportStream(
        QStringLiteral("/dev/full"),
        [](QIODevice& Out, QString*) {
            // The callback sets no reason of its own here, so the text has to come from the failed
            // device. The && chain stops at the first step that reports a failure.
            const auto writer = NewExportWriter(QStringLiteral("csv"), &Out);
            return writer->Begin() && writer->Page(NumberedSetups()) && writer->End();
        },
        &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("/dev/full: "))) << error.toStdString();
}

TEST_F(ExportTest, TheStationsRecordsReadInPagesAreTheWholeSelectionInOrder)
{
    TRecordStore store;
    ASSERT_TRUE(store.Open(DatabasePath()).Ok);
    for (const auto& setup : Setups())
        store.Write(setup.Record);
    store.Flush();
    std::vector<TRunRecord> whole;
    QString error;
    ASSERT_TRUE(store.Query(THistoryFilter{}, &whole, &error)) << error.toStdString();
    // Makes sure that the whole selection is there first; otherwise a paged read could match an
    // equally incomplete list.
    ASSERT_EQ(whole.size(), Setups().size());
    const struct {
        const char* Name;
        int Limit;
        int PageSize;
    } cases[] = {{"a page per run", 0, 1},
                 {"pages of two", 0, 2},
                 {"a limit that ends inside a page", 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THistoryFilter filter;
        filter.Limit = c.Limit;
        std::vector<TRunRecord> paged;
        size_t pages = 0;
        ASSERT_TRUE(store.QueryPages(
            filter,
            [&](std::vector<TRunRecord>& Page, QString*) {
                EXPECT_LE(Page.size(), static_cast<size_t>(c.PageSize));
                ++pages;
                paged.insert(paged.end(), Page.begin(), Page.end());
                return true;
            },
            &error, c.PageSize))
            << error.toStdString();
        const size_t expected = c.Limit > 0 ? static_cast<size_t>(c.Limit) : whole.size();
        const auto size = static_cast<size_t>(c.PageSize);
        // Division rounded up: a limit of 3 with pages of 2 gives (3 + 1) / 2 = 2 pages, of 2 runs
        // and 1. An extra empty page at the end would fail here. A Limit of 0 means no limit.
        EXPECT_EQ(pages, (expected + size - 1) / size);
        EXPECT_EQ(paged, std::vector<TRunRecord>(
                             whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(expected)));
    }
}

TEST(CompactLinesTest, BlankRunsBecomeCountsAndComeBackExactly)
{
    // A number stands for that many blank lines in a row and a string for one line of text. A line
    // with a single space is not blank and stays a string, and blank lines at the end are counted
    // too.
    const struct {
        std::vector<std::string> Lines;
        const char* Text;
    } cases[] = {
        {{}, "[]"},
        {{""}, "[1]"},
        {{"a", "", "", "b", ""}, "[\"a\",2,\"b\",1]"},
        {{"", "", "x\r\ny", " "}, "[2,\"x\\r\\ny\",\" \"]"},
        {{"1", "2"}, "[\"1\",\"2\"]"},  // lines that look like numbers stay text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(CompactLinesText(c.Lines).toStdString(), c.Text);
        // Filled beforehand to show that reading replaces the list instead of adding to it; for
        // "[]" it must end up empty.
        std::vector<std::string> back{"left over"};
        ASSERT_TRUE(LinesFromCompactText(QString::fromLatin1(c.Text), &back));
        EXPECT_EQ(back, c.Lines);
    }
    // A count must be a whole number of at least 1, and the document must be an array. What the
    // list holds after a refusal is not checked.
    std::vector<std::string> lines;
    for (const char* bad : {"{}", "[0]", "[-2]", "[1.5]", "[true]", "not json"})
        EXPECT_FALSE(LinesFromCompactText(QString::fromLatin1(bad), &lines)) << bad;
}

}  // namespace
}  // namespace records_test
