#include "records/Export.h"
#include "records/RecordJson.h"

#include "RecordFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace records_test {
namespace {

class ExportTest : public TRecordsFolder {};

TEST_F(ExportTest, JsonHasOneObjectPerRunThatReadsBackAsTheRecord)
{
    std::vector<TRunRecord> records;
    for (const auto& setup : Setups())
        records.push_back(setup.Record);
    for (size_t i = 0; i < records.size(); ++i)
        records[i].Uid = "uid-" + std::to_string(i);
    records[0].Id = 12;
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
        TRunRecord back;
        ASSERT_TRUE(RunRecordFromJson(runs[i].toObject(), &back, &error)) << error.toStdString();
        EXPECT_EQ(back, records[i]);
    }
    // What a reader of the file sees without this tool.
    const QJsonObject fifo = runs[4].toObject();
    EXPECT_EQ(fifo.value("startUtc").toString(), QStringLiteral("2024-05-01T09:15:02.250Z"));
    EXPECT_EQ(fifo.value("serial").toString(), QStringLiteral("SN-0004"));
    EXPECT_EQ(fifo.value("verdict").toString(), QStringLiteral("PASS"));
    const QJsonObject fifoSection = fifo.value("sections").toArray().last().toObject();
    EXPECT_EQ(fifoSection.value("name").toString(), QStringLiteral("FIFO sizes"));
    EXPECT_EQ(fifoSection.value("verdict").toString(), QStringLiteral("FAIL"));
    EXPECT_EQ(fifoSection.value("fifoMeasured").toInt(), 7680);
    EXPECT_EQ(fifoSection.value("fifoExpected").toInt(), 8192);
    EXPECT_TRUE(runs[2].toObject().value("serial").isNull());
    EXPECT_EQ(fifo.value("detailLines").toArray().at(4).toString(),
              QStringLiteral("odd\rline\nwith breaks"));
}

TEST_F(ExportTest, CsvHasOneRowPerRunWithFieldsQuotedWhereTheyMustBe)
{
    auto setups = Setups();
    std::vector<TRunRecord> records{setups[1].Record, setups[2].Record};
    records[0].Id = 3;
    records[0].Uid = "u3";
    records[0].Station = "Line 2, \"A\"";
    records[0].Reason = "two\r\nlines";
    records[1].Id = 4;
    records[1].Uid = "u4";
    records[1].Station = "plain";
    const QString path = FilePath(QStringLiteral("runs.csv"));
    QString error;
    ASSERT_TRUE(WriteExportFile(path, ExportCsv(records), &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(),
              "id,uid,station,serial,tool_version,start_utc,end_utc,reference_index,"
              "reference_pid,uut_index,uut_pid,clock_hz,check_dio_config,check_slow_dio,"
              "check_fifo_size,single_test,run_order,verdict,reason,failed_sections\r\n"
              "3,u3,\"Line 2, \"\"A\"\"\",SN-0002,1.0.0,2024-05-01T09:15:02.250Z,"
              "2024-05-01T09:15:04.010Z,0,800F,1,800C,41943040,1,1,0,,\"2,0\",FAIL,"
              "\"two\r\nlines\",Fast DIO; Test 2\r\n"
              "4,u4,plain,,1.0.0,2024-05-01T09:15:02.250Z,2024-05-01T09:15:04.010Z,0,800F,1,"
              "800C,41943040,1,1,1,0,,ABORTED,lock-up in Test 0,Fast DIO; Test 0\r\n");
}

TEST_F(ExportTest, AnExportThatCannotBeWrittenSaysWhereAndLeavesNoPartFile)
{
    const QString path = FilePath(QStringLiteral("missing/runs.json"));
    QString error;
    EXPECT_FALSE(WriteExportFile(path, ExportJson({PassingRun()}), &error));
    EXPECT_TRUE(error.startsWith(path));
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace records_test
