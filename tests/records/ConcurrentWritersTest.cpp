#include "records/RecordStore.h"

#include "RecordFixture.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <set>

namespace records_test {
namespace {

class ConcurrentWritersTest : public TRecordsFolder {};

// Two station programs share one database file: each writes its records while the other
// does, and every record of both is there afterwards, once.
TEST_F(ConcurrentWritersTest, TwoProgramsWritingToOneDatabaseLoseNothing)
{
    constexpr int Count = 100;
    const QString go = FilePath(QStringLiteral("go"));
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char* tag : {"left", "right"}) {
        auto child = std::make_unique<QProcess>();
        child->setProgram(QStringLiteral(RECORDS_WRITER_CHILD));
        child->setArguments({DatabasePath(), QString::number(Count), QLatin1String(tag), go});
        child->start();
        ASSERT_TRUE(child->waitForStarted(10000)) << child->errorString().toStdString();
        children.push_back(std::move(child));
    }
    // Both are running and waiting: they create the database and write at the same time.
    QFile(go).open(QIODevice::WriteOnly);
    for (auto& child : children) {
        ASSERT_TRUE(child->waitForFinished(120000));
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
    }

    TRecordStore store;
    ASSERT_TRUE(store.Open(DatabasePath()).Ok);
    std::vector<TRunRecord> records;
    QString error;
    ASSERT_TRUE(store.Query({}, &records, &error)) << error.toStdString();
    std::set<std::string> serials;
    for (const auto& r : records)
        serials.insert(r.Serial.value_or(""));
    EXPECT_EQ(records.size(), 2u * Count);
    EXPECT_EQ(serials.size(), 2u * Count);
    EXPECT_TRUE(serials.count("left-0") && serials.count("right-99"));
    EXPECT_FALSE(QFile::exists(store.FallbackPath()));
}

}  // namespace
}  // namespace records_test
