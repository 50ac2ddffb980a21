#pragma once
// One of the programs started as a user starts it (fork and exec, its output to a file), timed
// from the fork to its end on the steady clock, with its peak resident memory from wait4.
// ru_maxrss also counts the memory of the process that forked it, until its exec; so a small
// launcher (this program again, started afresh) forks it and reports the figures, and the
// benchmark's own memory never shows in them.
#include <string>
#include <vector>

// The address space a timed program may take: past it, its allocations fail.
inline constexpr unsigned long MemoryCapBytes = 8UL << 30;

struct TProgramTiming {
    double Seconds = 0;
    double PeakMb = 0;   // ru_maxrss
    int Status = -1;     // its exit status; -1 when it was killed or crashed
    bool Killed = false;  // by the time-out
    int Signal = 0;       // the signal that ended it, if one did
    std::string Errors;  // the end of its standard error
};

// The launcher: central-bench --launch TIMEOUT PROGRAM ARGS..., called before anything else in
// main; writes "seconds maxrss-kB status killed" to descriptor 3.
int RunLauncher(int Argc, char** Argv);

// Runs Argv (Argv[0] the program's path) with its standard output to OutputFile ("" for
// /dev/null); kills it after TimeoutSeconds.
TProgramTiming TimeProgram(const std::vector<std::string>& Argv, const std::string& OutputFile,
                           double TimeoutSeconds);
