// The records folder as another local user finds it when it is shared the way /tmp is (anyone
// may add a file): what that user plants there is neither imported as the station's runs, nor
// written into, nor followed; and what the station makes there, other users cannot write.
#include "records/FallbackFile.h"
#include "records/RecordJson.h"
#include "records/RecordStore.h"

#include "RecordFixture.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace records_test {
namespace {

// Serves as both user and group ID of the other user.
constexpr uid_t Nobody = 65534;

// Uses lstat, so a link would show its own mode and not its target's. The mask keeps the set-ID
// and sticky bits, without which 02770 would read as 0770.
mode_t ModeOf(const QString& Path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(Path).constData(), &info), 0) << Path.toStdString();
    return info.st_mode & 07777;
}

// A file that cannot be opened gives the same empty result as an empty one, so it is compared only
// with contents that are not empty.
QByteArray Contents(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class OwnFilesTest : public TRecordsFolder {
protected:
    void SetUp() override
    {
        TRecordsFolder::SetUp();
        Shared = FilePath(QStringLiteral("shared"));
        ASSERT_TRUE(QDir().mkpath(Shared));
        // Set explicitly, because the umask trims the mode mkpath gives. 01777 lets everyone add
        // files, while the sticky bit keeps users from removing or renaming those of others.
        ASSERT_EQ(::chmod(QFile::encodeName(Shared).constData(), 01777), 0);
    }

    QString Db() const { return Shared + QStringLiteral("/runs.sqlite"); }

    // What another user leaves: a file of theirs (the test runs as root and hands it over).
    static void Plant(const QString& Path, const QByteArray& Bytes, mode_t Mode = 0644)
    {
        QFile file(Path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Bytes);
        file.close();
        // The mode is set outright so that the umask plays no part, and ownership is given away
        // last, once the file is complete.
        ASSERT_EQ(::chmod(QFile::encodeName(Path).constData(), Mode), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(Path).constData(), Nobody, Nobody), 0);
    }

    // Hands the open result to the caller unasserted, but expects the query to work: a refused
    // fallback file must not stop the database.
    static std::vector<TRunRecord> StoredRuns(const QString& Path, TRecordStoreOpen* Opened)
    {
        TRecordStore store;
        *Opened = store.Open(Path, 100);
        std::vector<TRunRecord> records;
        QString error;
        EXPECT_TRUE(store.Query({}, &records, &error)) << error.toStdString();
        return records;
    }

    // Set in SetUp; Db() builds on it, so it is of use only after that.
    QString Shared;
};

// A complete, well-formed line made by the same JSON conversion, so only the file's owner or mode
// can be the ground for refusing it.
QByteArray ForgedLine()
{
    TRunRecord forged = PassingRun();
    forged.Uid = "forged";
    forged.Serial = "SN-FORGED";
    return QJsonDocument(RunRecordToJson(forged)).toJson(QJsonDocument::Compact) + '\n';
}

TEST_F(OwnFilesTest, AFallbackFileNotTheStationsOwnIsNamedAndNeverImported)
{
    // Only root may give a file to another user, so without it the case cannot be set up.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    struct TCase {
        const char* Name;
        uid_t Owner;
        mode_t Mode;
        const char* Reason;
    };
    for (const TCase& c : {TCase{"planted by another user", Nobody, 0644, "owned by user nobody"},
                           TCase{"the station's, but others may write it", 0, 0666,
                                 "writable by other users"}}) {
        SCOPED_TRACE(c.Name);
        // Starts each case from an empty folder, so the database and fallback of the first cannot
        // affect the second.
        QDir(Shared).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Shared));
        ASSERT_EQ(::chmod(QFile::encodeName(Shared).constData(), 01777), 0);
        const QString fallback = FallbackPathFor(Db());
        Plant(fallback, ForgedLine(), c.Mode);
        // Plant leaves the file with the other user. For the second case this takes it back to
        // user 0, the one running the test, so that only mode 0666 speaks against it.
        ASSERT_EQ(::chown(QFile::encodeName(fallback).constData(), c.Owner, c.Owner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(fallback).constData(), c.Mode), 0);
        // The second start must give the same answer as the first, which shows that the refusal
        // neither moves the file nor is remembered as done.
        for (int start = 0; start < 2; ++start) {
            TRecordStoreOpen opened;
            EXPECT_TRUE(StoredRuns(Db(), &opened).empty());
            EXPECT_TRUE(opened.Ok) << opened.Error.toStdString();
            EXPECT_EQ(opened.ImportMessage.toStdString(),
                      QStringLiteral("The records folder %3 can be written by every user: make "
                                     "it the station user's own (0700) or a shared group's "
                                     "(2770). Run records in %1 (%2) not imported: only files "
                                     "of this user that no other user can write are; left as "
                                     "they are.")
                          .arg(fallback, QLatin1String(c.Reason), Shared)
                          .toStdString());
        }
        EXPECT_EQ(Contents(fallback), ForgedLine());
    }
}

TEST_F(OwnFilesTest, APlantedLinkIsNeitherFollowedNorKeepsTheDatabaseFromWorking)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    const QString target = FilePath(QStringLiteral("attackers-file"));
    // Mode 0666 lets anyone write the target, so its unchanged contents at the end come from the
    // link not being followed, not from missing permission.
    Plant(target, "theirs\n", 0666);
    const QString fallback = FallbackPathFor(Db());
    const QString wal = Db() + QStringLiteral("-wal");
    ASSERT_TRUE(QFile::link(target, fallback));
    // SQLite keeps its write-ahead log under this name beside the database, so the link stands in
    // the way of the database itself.
    ASSERT_TRUE(QFile::link(target, wal));
    // Changes the owner of the link itself; plain chown would follow it to the target.
    ASSERT_EQ(::lchown(QFile::encodeName(fallback).constData(), Nobody, Nobody), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(wal).constData(), Nobody, Nobody), 0);

    // Appending never goes through the link.
    QString error;
    EXPECT_FALSE(AppendFallbackRecord(fallback, PassingRun(), &error));
    EXPECT_EQ(error, QStringLiteral("a symbolic link"));

    // The database works: the link where its log belongs is removed, with one line, and the
    // linked fallback is named, never imported.
    TRecordStoreOpen opened;
    {
        TRecordStore store;
        opened = store.Open(Db(), 100);
        EXPECT_TRUE(opened.Ok) << opened.Error.toStdString();
        QStringList notStored;
        QObject::connect(&store, &TRecordStore::RecordNotStored,
                         [&](const QString& line) { notStored << line; });
        store.Write(PassingRun());
        store.Flush();
        // No report means the database took the record, so the removed link did not push it to a
        // fallback.
        EXPECT_TRUE(notStored.isEmpty()) << notStored.join(' ').toStdString();
    }
    EXPECT_EQ(opened.ImportMessage.toStdString(),
              QStringLiteral("The records folder %4 can be written by every user: make it the "
                             "station user's own (0700) or a shared group's (2770). "
                             "Removed %1: a symbolic link (to %2) where only the database's own "
                             "file belongs. Run records in %3 (a symbolic link) not imported: "
                             "only files of this user that no other user can write are; left as "
                             "they are.")
                  .arg(wal, target, fallback, Shared)
                  .toStdString());
    TRecordStoreOpen again;
    // The one run is the record written above; the linked fallback has added nothing.
    EXPECT_EQ(StoredRuns(Db(), &again).size(), 1u);
    EXPECT_EQ(Contents(target), QByteArray("theirs\n"));
    // The link at the log's name is removed because the database needs that name, while the one at
    // the fallback's name is left in place.
    EXPECT_TRUE(QFileInfo(fallback).isSymLink());
}

// Whatever the umask: the station's files are its user's alone, or its group's as well in a
// set-group-ID folder, the README's way of sharing one records folder between stations.
TEST_F(OwnFilesTest, WhatTheStationMakesOnlyItsUserOrItsSharedGroupCanWrite)
{
    struct TCase {
        const char* Name;
        mode_t ParentMode;
        mode_t FolderMode;
        mode_t FileMode;
    };
    // With nothing masked, files show the modes the store asks for itself; a strict umask could
    // hide one that is too wide. It is process-wide, hence put back at the end.
    const mode_t savedMask = ::umask(0);
    for (const TCase& c : {TCase{"a folder of its own", 0755, 0700, 0600},
                           TCase{"a shared folder", 02770, 02770, 0660}}) {
        SCOPED_TRACE(c.Name);
        const QString parent = FilePath(QString::fromLatin1(c.Name).replace(' ', '-'));
        ASSERT_TRUE(QDir().mkpath(parent));
        ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), c.ParentMode), 0);
        // Neither level exists yet, so the store creates both, and each is checked for the right
        // mode.
        const QString folder = parent + QStringLiteral("/line-2/records");
        const QString db = folder + QStringLiteral("/runs.sqlite");
        // Stays open while the modes are read: SQLite normally deletes the -wal and -shm files
        // when the last connection closes.
        TRecordStore store;
        ASSERT_TRUE(store.Open(db, 100).Ok);
        store.Write(PassingRun());
        store.Flush();
        EXPECT_EQ(ModeOf(parent + QStringLiteral("/line-2")), c.FolderMode);
        EXPECT_EQ(ModeOf(folder), c.FolderMode);
        for (const QString& file : {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm")})
            EXPECT_EQ(ModeOf(file), c.FileMode) << file.toStdString();
        QString error;
        ASSERT_TRUE(AppendFallbackRecord(FallbackPathFor(db), PassingRun(), &error))
            << error.toStdString();
        // The fallback file follows the same rule as the database: 0600 in a folder of its own,
        // 0660 under the set-group-ID parent.
        EXPECT_EQ(ModeOf(FallbackPathFor(db)), c.FileMode);
    }
    ::umask(savedMask);
}

}  // namespace
}  // namespace records_test
