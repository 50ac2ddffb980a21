#pragma once
// A throwaway PostgreSQL cluster of the tests' own: made in a temporary folder from a template
// that the first caller on this machine makes with initdb, started with pg_ctl on a free port
// of 127.0.0.1 with its socket in that folder, and removed at the end. Run as root, the server
// runs as the postgres user, as the server refuses root. Logins over TCP need a password; the
// superuser's is made afresh per cluster and kept in a password file that PGPASSFILE names, as
// a station keeps its own. The server speaks TLS with a certificate for 127.0.0.1 and
// localhost from a CA of the cluster's own, which the stations verify (Uri). A cluster may get a
// streaming standby (MakeStandby): a second cluster on another port with the same logins,
// certificate and password file, which takes over when promoted.
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TPgCluster {
public:
    TPgCluster();
    ~TPgCluster();
    TPgCluster(const TPgCluster&) = delete;
    TPgCluster& operator=(const TPgCluster&) = delete;

    // Makes and starts the cluster; Durable keeps fsync on (the benchmark), tests turn it off.
    // Points PGPASSFILE at the cluster's password file. False with Error.
    bool Create(QString* Error, bool Durable = false);
    // The same in Folder, which stays after the end (the server stopped cleanly); a cluster
    // made there before is started again instead, on a new port, with its data and password.
    bool CreateIn(const QString& Folder, bool Durable, QString* Error);
    // True when CreateIn found a cluster of an earlier run.
    bool Reopened() const { return Reopen; }
    // For the next Start: fsync and full-page writes on or off, and more server settings
    // ("-c name=value ..."). A restart applies them.
    void SetDurable(bool Durable) { DurableWrites = Durable; }
    void SetServerOptions(const QString& Options) { ServerOptions = Options; }
    bool Start(QString* Error);
    // pg_ctl stop: Immediate is a crash (-m immediate), otherwise a fast, clean stop.
    bool Stop(bool Immediate, QString* Error);

    // Makes Standby a streaming standby of this running cluster: pg_basebackup -R over the
    // local socket into its own folder, with this cluster's certificate and password file, on a
    // free port of its own, started and streaming. Synchronous: this cluster then acknowledges a
    // commit only once the standby holds it on disk (synchronous_standby_names naming it,
    // synchronous_commit on). Every wait is bounded; false with Error.
    bool MakeStandby(TPgCluster* Standby, bool Synchronous, QString* Error);
    // A standby becomes a primary (pg_ctl promote), returning once it takes writes.
    bool Promote(QString* Error);

    int Port() const { return PortNumber; }
    // postgresql://USER@127.0.0.1:PORT/DATABASE?sslmode=verify-full&sslrootcert=CA, the way a
    // station is told to reach its server.
    QString Uri(const QString& User, const QString& Database) const;
    // The same without any sslmode, for the tests of what a station refuses or allows.
    QString PlainUri(const QString& User, const QString& Database) const;
    // The CA that signed the server's certificate.
    QString CaFile() const;
    // Makes another CA, one that signed nothing of this server's, as Name.crt in the folder.
    bool MakeCa(const QString& Name, QString* CertificateFile, QString* Error) const;
    // Runs Sql through psql as the superuser on the local socket; its output, or false.
    bool Psql(const QString& Database, const QString& Sql, QString* Output, QString* Error,
              int TimeoutMs = 60000) const;
    // Runs psql as a DBA or an analyst would, with Args (the connection as a URI from Uri among
    // them): psql's exit status, or -1 when it did not finish; its output with its errors.
    int PsqlClient(const QStringList& Args, QString* Output) const;
    // Runs the SQL file at Path through psql -f as User (the superuser by default) on the local
    // socket, as a DBA runs a script; false with its output when psql exits non-zero.
    bool PsqlFile(const QString& Database, const QString& Path, QString* Output, QString* Error,
                  const QString& User = QStringLiteral("postgres")) const;
    // Adds a login's password to the cluster's password file, for this cluster and its
    // standbys, which have the same logins.
    bool AddPassword(const QString& User, const QString& Password, QString* Error);
    QString PasswordFile() const;
    QString Folder() const { return Root; }

private:
    bool RunServerTool(const QString& Tool, const QStringList& Args, QString* Error,
                       int TimeoutMs = 60000) const;
    bool MakeServerCertificate(QString* Error) const;
    bool Make(bool Durable, QString* Error);
    QString FilePath(const QString& Name) const;
    // Polls Sql on the local socket until it prints Expected, for at most TimeoutMs.
    bool WaitFor(const QString& Sql, const QString& Expected, int TimeoutMs, QString* Error) const;

    std::unique_ptr<QTemporaryDir> Dir;  // none when the folder is the caller's
    QString Root;
    bool Kept = false;
    bool Reopen = false;
    QString ServerOptions;
    QString Bin;
    bool AsRoot = false;
    bool DurableWrites = false;
    int PortNumber = 0;
    bool Running = false;
    QString ClusterName;   // the server's cluster_name: a standby's name to its primary
    QString PasswordPath;  // a standby's is its primary's
};
