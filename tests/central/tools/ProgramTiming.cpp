/*
 * Times a program through two processes. TimeProgram forks a child that executes this same binary
 * with "--launch"; there RunLauncher forks the program proper, waits for it and writes one line of
 * five figures to a pipe. TimeProgram reads that line to the pipe's end, reaps the launcher and
 * adds the tail of the standard error, which both stages share through a temporary file.
 */
#include "tests/central/tools/ProgramTiming.h"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int ReportFd = 3;  // where the launcher writes its figures

// Shared with the signal handler, hence the type. It stays 0 until the fork, and the handler
// checks for that because kill(0, ...) would signal the whole process group.
volatile sig_atomic_t Child = 0;
volatile sig_atomic_t TimedOut = 0;

void KillChild(int)
{
    TimedOut = 1;
    if (Child > 0)
        kill(Child, SIGKILL);
}
}  // namespace

int RunLauncher(int Argc, char** Argv)
{
    if (Argc < 3)
        return 127;
    const double timeout = std::atof(Argv[0]);
    struct sigaction action {};
    action.sa_handler = KillChild;
    sigaction(SIGALRM, &action, nullptr);
    // The program goes with the benchmark, should that end first.
    prctl(PR_SET_PDEATHSIG, SIGALRM);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ReportFd);
        // A query that fetches a whole year into memory ends here, not in the machine's
        // out-of-memory killer, which might pick another user's process.
        const rlimit cap{MemoryCapBytes, MemoryCapBytes};
        setrlimit(RLIMIT_AS, &cap);
        execv(Argv[1], Argv + 1);
        _exit(127);
    }
    if (pid < 0)
        return 127;
    Child = pid;
    // Whole seconds, rounded up past the limit: 2.5 gives 3 and 2.0 also gives 3. The added second
    // keeps a limit below 1 from becoming alarm(0), which sets no alarm.
    alarm(static_cast<unsigned>(timeout) + 1);
    int status = 0;
    rusage usage{};
    // SIGALRM interrupts the wait after the handler's kill; waiting again collects the killed
    // program and its usage.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[128];
    // An exit with 3 ends the line in "3 0 0", a time-out kill in "-1 1 9".
    const int n = std::snprintf(line, sizeof line, "%.6f %ld %d %d %d\n", seconds,
                                usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                                static_cast<int>(TimedOut),
                                WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (write(ReportFd, line, static_cast<size_t>(n)) != n)
        return 127;
    return 0;
}

TProgramTiming TimeProgram(const std::vector<std::string>& Argv, const std::string& OutputFile,
                           double TimeoutSeconds)
{
    TProgramTiming result;
    char errors[] = "/tmp/central-bench-stderr-XXXXXX";
    const int errorFd = mkstemp(errors);
    int report[2];
    if (errorFd < 0 || pipe(report) != 0) {
        result.Errors = "no temporary file or pipe";
        return result;
    }
    // The open descriptor keeps the nameless file alive until it is closed.
    unlink(errors);
    const std::string timeout = std::to_string(TimeoutSeconds);
    std::vector<std::string> launch{"/proc/self/exe", "--launch", timeout};
    launch.insert(launch.end(), Argv.begin(), Argv.end());
    // These pointers point into the strings of launch, which must not change before the exec.
    std::vector<char*> args;
    for (const std::string& a : launch)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string out = OutputFile.empty() ? std::string("/dev/null") : OutputFile;

    const pid_t pid = fork();
    if (pid == 0) {
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nullFd = open("/dev/null", O_RDONLY);
        // The report descriptor is moved last: descriptor 3 may be errorFd itself, which dup2
        // would replace.
        if (outFd < 0 || nullFd < 0 || dup2(nullFd, STDIN_FILENO) < 0 ||
            dup2(outFd, STDOUT_FILENO) < 0 || dup2(errorFd, STDERR_FILENO) < 0 ||
            dup2(report[1], ReportFd) < 0)
            _exit(127);
        execv(args[0], args.data());
        _exit(127);
    }
    // While this copy of the write end is open, the read loop below could never see the end.
    close(report[1]);
    std::string figures;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        figures.append(buffer, static_cast<size_t>(n));
    }
    close(report[0]);
    int status = 0;
    if (pid > 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    long maxRssKb = 0;
    int killed = 0;
    if (std::sscanf(figures.c_str(), "%lf %ld %d %d %d", &result.Seconds, &maxRssKb,
                    &result.Status, &killed, &result.Signal) != 5)
        result.Errors = "the launcher reported nothing. ";
    result.PeakMb = static_cast<double>(maxRssKb) / 1024.0;
    result.Killed = killed != 0;
    const off_t size = lseek(errorFd, 0, SEEK_END);
    char tail[2048];
    // With 5000 bytes of errors, reading starts at 2952 and keeps the last 2048.
    const off_t from = size > static_cast<off_t>(sizeof tail) ? size - static_cast<off_t>(sizeof tail) : 0;
    const ssize_t n = pread(errorFd, tail, sizeof tail, from);
    if (n > 0)
        result.Errors.append(tail, static_cast<size_t>(n));
    close(errorFd);
    return result;
}
