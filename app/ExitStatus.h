#pragma once
// The exit statuses of both programs, as docs/station-setup.md lists them. Fixtures and scripts that
// start a program read them, so a value never changes its meaning.
inline constexpr int ExitOk = 0;               // ran and ended normally; --help, --version
inline constexpr int ExitRunFailed = 1;        // --run-once: the run's verdict is FAIL
inline constexpr int ExitUsage = 2;            // a bad command line; a bench script error
inline constexpr int ExitBoardsNotFound = 3;   // --run-once: a board is missing
inline constexpr int ExitNoDisplay = 4;        // the window needs a display that cannot be reached
inline constexpr int ExitAlreadyRunning = 5;   // another copy holds the station's lock
// The device library cannot be used, in every mode: a station script tells a broken station
// from a bad board (ExitRunFailed) by this status.
inline constexpr int ExitLibraryError = 6;
inline constexpr int ExitCentralUnreachable = 7; // --forward: runs wait, the central server was not reached
// --run-once: the run's record could be kept neither in the database nor in a fallback file.
// It ends so after the verdict line, so that a harness never takes a run without a record
// for a recorded one.
inline constexpr int ExitRecordLost = 8;
