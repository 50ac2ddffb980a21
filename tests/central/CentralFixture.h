#pragma once
// A test's own central database: a throwaway cluster with the database "brenlo", the owner's
// URI and target, a folder for the stations' files, and the simulator program started there as
// a user starts it.
#include "central/CentralDatabase.h"

#include "tests/ProgramRun.h"
#include "tests/central/PgCluster.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

class TCentralFixture : public ::testing::Test {
protected:
    // Makes the cluster and the database; with Migrate, the current schema too, by the
    // program's --central-migrate. A failure is fatal to the test (HasFatalFailure).
    void MakeCentral(bool Migrate = true)
    {
        ASSERT_TRUE(Folder.isValid());
        QString error;
        QString out;
        ASSERT_TRUE(Cluster.Create(&error)) << error.toStdString();
        ASSERT_TRUE(Cluster.Psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE brenlo"),
                                 &out, &error))
            << error.toStdString();
        Central = Cluster.Uri(QStringLiteral("postgres"), QStringLiteral("brenlo"));
        ASSERT_TRUE(ParseCentralUri(Central, &Target, &error)) << error.toStdString();
        if (!Migrate)
            return;
        const TProgramResult migrated =
            Sim({QStringLiteral("--central"), Central, QStringLiteral("--central-migrate")});
        ASSERT_EQ(migrated.Status, 0) << migrated.Err;
    }

    TProgramResult Sim(const QStringList& Args) const
    {
        return RunProgram(QStringLiteral(SIM_PROGRAM), Args, Folder.path());
    }

    QTemporaryDir Folder;
    TPgCluster Cluster;
    QString Central;
    TCentralTarget Target;
};
