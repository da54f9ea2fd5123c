// bench_rusage - what a program uses, as the kernel accounts for it.
//
//   bench_rusage --out FILE -- CMD [ARG...]
//       runs CMD and writes "maxrss_kb=K user_ms=U sys_ms=S status=X" (peak resident memory
//       and CPU time of the finished child, from wait4) to FILE; exits with CMD's status.
//   bench_rusage --out FILE --idle PID SECONDS
//       watches the running process PID for SECONDS and writes "cpu_ns=C wall_ns=W rss_kb=K
//       hwm_kb=H": the CPU time all its threads used meanwhile (its process CPU clock, which
//       keeps the time of threads that ended), the wall time, and its resident memory at the
//       end and at its peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

int Usage() {
    std::fputs("usage: bench_rusage --out FILE -- CMD [ARG...]\n"
               "       bench_rusage --out FILE --idle PID SECONDS\n",
               stderr);
    return 2;
}

long long Nanos(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A "VmRSS:"-style line of /proc/PID/status, in kB; -1 when missing.
long long StatusKb(pid_t pid, const char* name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string(name) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size(), key) == 0)
            return std::atoll(line.c_str() + key.size());
    return -1;
}

int Watch(const char* outPath, const char* pidText, const char* secondsText) {
    const pid_t pid = static_cast<pid_t>(std::atoi(pidText));
    const int seconds = std::atoi(secondsText);
    if (pid <= 0 || seconds <= 0 || seconds > 3600)
        return Usage();
    clockid_t cpuClock{};
    if (::clock_getcpuclockid(pid, &cpuClock) != 0) {
        std::fprintf(stderr, "bench_rusage: no CPU clock for process %d\n", pid);
        return 1;
    }
    timespec cpu0{}, cpu1{}, wall0{}, wall1{};
    if (::clock_gettime(cpuClock, &cpu0) != 0 || ::clock_gettime(CLOCK_MONOTONIC, &wall0) != 0)
        return 1;
    ::sleep(static_cast<unsigned>(seconds));
    if (::clock_gettime(cpuClock, &cpu1) != 0 || ::clock_gettime(CLOCK_MONOTONIC, &wall1) != 0) {
        std::fprintf(stderr, "bench_rusage: process %d ended while watched\n", pid);
        return 1;
    }
    FILE* out = std::fopen(outPath, "w");
    if (out == nullptr) {
        std::perror("bench_rusage: --out");
        return 1;
    }
    std::fprintf(out, "cpu_ns=%lld wall_ns=%lld rss_kb=%lld hwm_kb=%lld\n",
                 Nanos(cpu1) - Nanos(cpu0), Nanos(wall1) - Nanos(wall0), StatusKb(pid, "VmRSS"),
                 StatusKb(pid, "VmHWM"));
    std::fclose(out);
    return 0;
}

int Run(const char* outPath, char* command[]) {
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("bench_rusage: fork");
        return 1;
    }
    if (child == 0) {
        ::execvp(command[0], command);
        std::fprintf(stderr, "bench_rusage: cannot run %s: %s\n", command[0], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("bench_rusage: wait4");
            return 1;
        }
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto ms = [](const timeval& t) {
        return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000;
    };
    FILE* out = std::fopen(outPath, "w");
    if (out == nullptr) {
        std::perror("bench_rusage: --out");
        return 1;
    }
    std::fprintf(out, "maxrss_kb=%ld user_ms=%lld sys_ms=%lld status=%d\n", usage.ru_maxrss,
                 ms(usage.ru_utime), ms(usage.ru_stime), code);
    std::fclose(out);
    return code;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc >= 5 && std::strcmp(argv[1], "--out") == 0 && std::strcmp(argv[3], "--") == 0)
        return Run(argv[2], argv + 4);
    if (argc == 6 && std::strcmp(argv[1], "--out") == 0 && std::strcmp(argv[3], "--idle") == 0)
        return Watch(argv[2], argv[4], argv[5]);
    return Usage();
}
