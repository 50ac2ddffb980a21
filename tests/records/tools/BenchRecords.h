#pragma once
// The record of a run of all four fast tests, the size a station writes most often, for the
// benchmarks of the local and the central store.
#include "records/RunRecord.h"

#include <string>

// A run of all four fast tests: four frames of 257 detail lines per test, and its result log.
inline TRunRecord FourTestRun(int I)
{
    TRunRecord r;
    r.Station = "bench";
    r.Serial = "SN-" + std::to_string(I);
    r.ToolVersion = "bench";
    r.StartUtc = r.EndUtc = QDateTime::currentDateTimeUtc();
    r.RunOrder = {0, 1, 2, 3};
    r.Verdict = rvPass;
    for (const char* name : {SectionBasicConfig, SectionWriteAbcReadD, SectionWriteDReadAbc,
                             SectionFastDio})
        r.Sections.emplace_back().Name = name;
    for (int test = 0; test < 4; ++test) {
        r.Sections.emplace_back().Name = FastTestSectionName(test);
        r.DetailLines.push_back("Running Test " + std::to_string(test) + ".");
        for (int frame = 0; frame < 4; ++frame) {
            r.DetailLines.push_back("Frame " + std::to_string(frame) + " received:");
            for (int word = 0; word < 256; ++word)
                r.DetailLines.push_back(word % 16 ? "" : "0101 0202 0303 0404 0505 0606 0707");
        }
    }
    for (int line = 0; line < 40; ++line)
        r.ResultLog.push_back("    Read 512 bytes from board under test.");
    return r;
}
