// The central database URI as a station's settings or --central give it: what the station
// takes, shown as its messages name the servers, and the one line for what it refuses.
#include "central/CentralDatabase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TUriCase {
    const char* Name;
    const char* Uri;
    bool AllowUnverified;  // [Central] AllowUnverified=true
    const char* Shown;     // Display() of what was taken, or the error line when refused
    bool Taken;
};

void PrintTo(const TUriCase& Case, std::ostream* Out) { *Out << Case.Name; }

class CentralUri : public ::testing::TestWithParam<TUriCase> {};

TEST_P(CentralUri, IsTakenWithEveryServerOrRefusedInOneLine)
{
    const TUriCase& c = GetParam();
    TCentralTarget target;
    QString error;
    const bool taken =
        ParseCentralUri(QString::fromUtf8(c.Uri), &target, &error, c.AllowUnverified);
    EXPECT_EQ(taken, c.Taken) << error.toStdString();
    EXPECT_EQ((taken ? target.Display() : error).toStdString(), c.Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CentralUri,
    ::testing::Values(
        TUriCase{"OneHost", "postgresql://st@db1.lan:5433/brenlo?sslmode=verify-full", false,
                 "st@db1.lan:5433/brenlo", true},
        TUriCase{"OneHostTheDefaultPort", "postgres://st@db1.lan/brenlo?sslmode=verify-ca", false,
                 "st@db1.lan:5432/brenlo", true},
        TUriCase{"PrimaryAndStandbyEachWithItsPort",
                 "postgresql://st@db1.lan:5432,db2.lan:5433/brenlo?target_session_attrs=read-write&"
                 "sslmode=verify-full",
                 false, "st@db1.lan:5432,db2.lan:5433/brenlo", true},
        TUriCase{"AHostWithoutPortHasTheDefault",
                 "postgresql://st@db1.lan:6000,db2.lan,[::1]:6001/brenlo?sslmode=verify-full",
                 false, "st@db1.lan:6000,db2.lan:5432,[::1]:6001/brenlo", true},
        TUriCase{"ListsInTheQuery",
                 "postgresql://st@/brenlo?host=db1.lan,db2.lan&port=5432,5433&sslmode=verify-full",
                 false, "st@db1.lan:5432,db2.lan:5433/brenlo", true},
        TUriCase{"OnePortInTheQueryForEveryHost",
                 "postgresql://st@/brenlo?host=db1.lan,db2.lan&port=6000&sslmode=verify-full",
                 false, "st@db1.lan:6000,db2.lan:6000/brenlo", true},
        TUriCase{"ASocketFolderNeedsNoTls",
                 "postgresql://st@:5433/brenlo?host=/var/run/postgresql", false,
                 "st@/var/run/postgresql:5433/brenlo", true},
        TUriCase{"TheDefaultSocket", "postgresql:///brenlo", false,
                 "(login name)@(local socket):5432/brenlo", true},
        TUriCase{"TheServersInAServiceEntry", "postgresql://st@/brenlo?service=brenlo-central",
                 false, "st@(service brenlo-central)/brenlo", true},
        TUriCase{"EveryNetworkHostOfAListNeedsVerifiedTls",
                 "postgresql://st@/brenlo?host=/var/run/postgresql,db2.lan", false,
                 "bad central database URI: a connection to db2.lan over the network needs "
                 "sslmode=verify-full (or verify-ca) and sslrootcert= naming the CA that signed "
                 "the server's certificate, not no sslmode ([Central] AllowUnverified=true in the "
                 "station's settings allows less)",
                 false},
        TUriCase{"TwoHostsWhereTheSettingsAllowLess",
                 "postgresql://st@db1.lan,db2.lan/brenlo?sslmode=require", true,
                 "st@db1.lan:5432,db2.lan:5432/brenlo", true},
        TUriCase{"AnEmptyHostInTheList",
                 "postgresql://st@db1.lan:5432,,db2.lan:5433/brenlo?sslmode=verify-full", false,
                 "bad central database URI: the host list db1.lan,,db2.lan has an empty host",
                 false},
        TUriCase{"ATrailingComma", "postgresql://st@db1.lan,/brenlo?sslmode=verify-full", false,
                 "bad central database URI: the host list db1.lan, has an empty host", false},
        TUriCase{"MorePortsThanHosts",
                 "postgresql://st@/brenlo?host=db1.lan,db2.lan,db3.lan&port=5432,5433&"
                 "sslmode=verify-full",
                 false, "bad central database URI: 3 hosts but 2 ports", false},
        TUriCase{"APortOutOfRange",
                 "postgresql://st@db1.lan:5432,db2.lan:70000/brenlo?sslmode=verify-full", false,
                 "bad central database URI: port 70000 of db2.lan is not a port (1 to 65535)",
                 false},
        TUriCase{"APortThatIsNoNumber", "postgresql://st@db1.lan:54x2/brenlo?sslmode=verify-full",
                 false, "bad central database URI: port 54x2 of db1.lan is not a port (1 to 65535)",
                 false},
        TUriCase{"AHostThatWouldStartAKeyword",
                 "postgresql://st@/brenlo?host=db1.lan%20sslmode%3Ddisable&sslmode=verify-full",
                 false,
                 "bad central database URI: host db1.lan sslmode=disable is not a plain host "
                 "name or folder",
                 false},
        TUriCase{"APasswordBesideTwoHosts", "postgresql://st:secret@db1.lan,db2.lan/brenlo", false,
                 "bad central database URI: it holds a password; keep passwords in ~/.pgpass (or "
                 "PGPASSFILE) or the service file, never in the URI",
                 false},
        TUriCase{"NoDatabase", "postgresql://st@db1.lan,db2.lan", false,
                 "bad central database URI: it names no database "
                 "(postgresql://user@host:port/dbname)",
                 false}),
    [](const ::testing::TestParamInfo<TUriCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
