#pragma once
// A synthetic factory-year in the central store, in the rows a station's runs make there, made
// by the server itself (INSERT ... SELECT over generate_series) in several sessions at once, so
// that ten million runs take minutes rather than the days the forwarder would.
#include <QString>

#include <cstdint>

class TPgCluster;

struct TFactoryYear {
    int64_t Runs = 10'000'000;
    int Stations = 200;
    int Days = 365;  // ending today (UTC)
    int Sessions = 8;
};

// Fills the database brenlo (migrated, empty) of Cluster as the superuser; prints its progress.
// False with Error.
bool FillFactoryYear(const TPgCluster& Cluster, const TFactoryYear& Year, QString* Error);

// "Line 3 B": the name of station Index (from 0) as the fill names it.
QString FactoryStationName(int Index);
