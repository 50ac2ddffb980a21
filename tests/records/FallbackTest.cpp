#include "records/FallbackFile.h"
#include "records/RecordSchema.h"
#include "records/RecordStore.h"

#include "RecordFixture.h"

#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>

namespace records_test {
namespace {

class FallbackTest : public TRecordsFolder {
protected:
    // Writes one record through a store opened at Path and returns the Memo1 lines it gave.
    static QStringList WriteOne(const QString& Path, const TRunRecord& Record,
                                TRecordStoreOpen* Opened = nullptr)
    {
        TRecordStore store;
        const auto open = store.Open(Path, 100);
        if (Opened)
            *Opened = open;
        QStringList lines;
        QObject::connect(&store, &TRecordStore::RecordNotStored,
                         [&](const QString& line) { lines << line; });
        store.Write(Record);
        store.Flush();
        return lines;
    }

    static std::vector<TRunRecord> Stored(const QString& Path, QString* ImportMessage = nullptr)
    {
        TRecordStore store;
        const auto open = store.Open(Path);
        EXPECT_TRUE(open.Ok) << open.Error.toStdString();
        if (ImportMessage)
            *ImportMessage = open.ImportMessage;
        std::vector<TRunRecord> records;
        QString error;
        EXPECT_TRUE(store.Query({}, &records, &error)) << error.toStdString();
        return records;
    }

    static std::vector<TRunRecord> Waiting(const QString& File)
    {
        TFallbackContents contents;
        QString error;
        if (QFile::exists(File)) {
            EXPECT_TRUE(ReadFallbackFile(File, &contents, &error)) << error.toStdString();
        }
        EXPECT_TRUE(contents.BadLines.empty());
        return contents.Records;
    }

public:
    static void WriteFile(const QString& Path, const QByteArray& Bytes)
    {
        QFile file(Path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Bytes);
    }
};

// Another program holding the write lock for as long as this object lives.
class TLockHolder {
public:
    explicit TLockHolder(const QString& Path)
    {
        QString error;
        EXPECT_TRUE(OpenRecordsDatabase(Path, Name, 100, &error)) << error.toStdString();
        QSqlQuery begin(QSqlDatabase::database(Name));
        EXPECT_TRUE(begin.exec(QStringLiteral("BEGIN IMMEDIATE")));
    }
    ~TLockHolder()
    {
        {
            QSqlQuery(QSqlDatabase::database(Name)).exec(QStringLiteral("ROLLBACK"));
        }
        CloseRecordsDatabase(Name);
    }

private:
    const QString Name = QStringLiteral("lock holder");
};

TEST_F(FallbackTest, ARecordTheDatabaseRefusesWaitsBesideItAndTheNextStartImportsIt)
{
    struct TCase {
        const char* Name;
        std::function<void(const QString&)> Break;  // before the write
        std::function<void(const QString&)> Mend;                  // before the next start
        const char* Reason;                                        // in the Memo1 line
    };
    std::unique_ptr<TLockHolder> lock;
    const std::vector<TCase> cases = {
        {"another program holds the write lock",
         [&](const QString& path) {
             TRecordStore first;
             ASSERT_TRUE(first.Open(path).Ok);
             lock = std::make_unique<TLockHolder>(path);
         },
         [&](const QString&) { lock.reset(); }, "database is locked"},
        {"the file is not a database",
         [](const QString& path) { WriteFile(path, QByteArray(4096, 'x')); },
         [](const QString& path) { QFile::rename(path, path + QStringLiteral(".bad")); },
         "not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = FilePath(QString::fromLatin1(c.Name).replace(' ', '-'));
        c.Break(path);
        TRunRecord record = PassingRun();
        record.Uid = "0b7c5bde-6f38-4b0b-bb8f-1c7ad1f7f0aa";
        const QStringList lines = WriteOne(path, record);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.Reason))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("kept in %1").arg(FallbackPathFor(path))))
            << lines[0].toStdString();
        const auto waiting = Waiting(FallbackPathFor(path));
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0], record);

        c.Mend(path);
        QString imported;
        const auto stored = Stored(path, &imported);
        EXPECT_EQ(imported, QStringLiteral("1 run records imported from %1.")
                                .arg(FallbackPathFor(path)));
        ASSERT_EQ(stored.size(), 1u);
        TRunRecord expected = record;
        expected.Id = stored[0].Id;
        EXPECT_EQ(stored[0], expected);
        EXPECT_FALSE(QFile::exists(FallbackPathFor(path)));
        EXPECT_FALSE(QFile::exists(ImportingPathFor(path)));
        // A third start has nothing more to import.
        EXPECT_EQ(Stored(path, &imported).size(), 1u);
        EXPECT_TRUE(imported.isEmpty());
    }
}

TEST_F(FallbackTest, AFileFromANewerToolIsLeftAloneAndRecordsWait)
{
    {
        TRecordStore first;
        ASSERT_TRUE(first.Open(DatabasePath()).Ok);
    }
    QString error;
    ASSERT_TRUE(OpenRecordsDatabase(DatabasePath(), QStringLiteral("newer"), 100, &error));
    QSqlQuery(QSqlDatabase::database(QStringLiteral("newer")))
        .exec(QStringLiteral("PRAGMA user_version=99"));
    CloseRecordsDatabase(QStringLiteral("newer"));

    TRecordStoreOpen open;
    const QStringList lines = WriteOne(DatabasePath(), PassingRun(), &open);
    EXPECT_FALSE(open.Ok);
    EXPECT_TRUE(open.Error.contains(QLatin1String("newer tool"))) << open.Error.toStdString();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QLatin1String("newer tool")));
    EXPECT_EQ(Waiting(FallbackPathFor(DatabasePath())).size(), 1u);

    // The next start cannot import either, and says the records stay.
    TRecordStore again;
    open = again.Open(DatabasePath());
    EXPECT_FALSE(open.Ok);
    EXPECT_TRUE(open.ImportMessage.contains(QLatin1String("stay there")));
    EXPECT_EQ(Waiting(FallbackPathFor(DatabasePath())).size(), 1u);
}

TEST_F(FallbackTest, WhenNeitherTheDatabaseNorTheFallbackCanBeWrittenTheOperatorIsTold)
{
    // A regular file where the records folder should be: nothing can be created under it.
    WriteFile(FilePath(QStringLiteral("not-a-folder")), "x");
    const QString path = FilePath(QStringLiteral("not-a-folder/runs.sqlite"));
    TRecordStoreOpen open;
    const QStringList lines = WriteOne(path, PassingRun(), &open);
    EXPECT_FALSE(open.Ok);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("Run record LOST: "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(FallbackPathFor(path)));
}

TEST_F(FallbackTest, AnImportThatFailsKeepsItsRecordsForTheNextStart)
{
    {
        TRecordStore first;
        ASSERT_TRUE(first.Open(DatabasePath()).Ok);
    }
    TRunRecord early = PassingRun();
    early.Uid = "early";
    QString error;
    ASSERT_TRUE(AppendFallbackRecord(FallbackPathFor(DatabasePath()), early, &error));
    {
        TLockHolder lock(DatabasePath());
        TRecordStore blocked;
        const auto open = blocked.Open(DatabasePath(), 100);
        EXPECT_TRUE(open.Ok);
        EXPECT_TRUE(open.ImportMessage.contains(QLatin1String("not imported"))) <<
            open.ImportMessage.toStdString();
        // A run that fails meanwhile starts a new fallback file beside the one being imported.
        TRunRecord late = PassingRun();
        late.Serial = "late";
        blocked.Write(late);
        blocked.Flush();
        EXPECT_EQ(Waiting(ImportingPathFor(DatabasePath())).size(), 1u);
        EXPECT_EQ(Waiting(FallbackPathFor(DatabasePath())).size(), 1u);
    }
    QString imported;
    const auto stored = Stored(DatabasePath(), &imported);
    EXPECT_EQ(imported, QStringLiteral("2 run records imported from %1.")
                            .arg(FallbackPathFor(DatabasePath())));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_FALSE(QFile::exists(FallbackPathFor(DatabasePath())));
    EXPECT_FALSE(QFile::exists(ImportingPathFor(DatabasePath())));
}

TEST_F(FallbackTest, ALineTornByACrashIsSetAsideAndTheRecordsAroundItImported)
{
    const QString fallback = FallbackPathFor(DatabasePath());
    QString error;
    TRunRecord before = PassingRun();
    before.Uid = "before";
    ASSERT_TRUE(AppendFallbackRecord(fallback, before, &error));
    {
        QFile file(fallback);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{\"uid\": \"torn\", \"stat");  // no line end: the program died here
    }
    TRunRecord after = PassingRun();
    after.Uid = "after";
    ASSERT_TRUE(AppendFallbackRecord(fallback, after, &error));

    QString imported;
    const auto stored = Stored(DatabasePath(), &imported);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(imported.contains(QLatin1String("2 run records imported")));
    EXPECT_TRUE(imported.contains(QLatin1String("1 unreadable lines kept in")));
    QFile rejected(RejectedPathFor(DatabasePath()));
    ASSERT_TRUE(rejected.open(QIODevice::ReadOnly));
    EXPECT_EQ(rejected.readAll().trimmed(), QByteArray("{\"uid\": \"torn\", \"stat"));
}

}  // namespace
}  // namespace records_test
