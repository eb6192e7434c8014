// Start-to-exec time of the launcher against a shell doing the same exec:
//   launcher_startup <package dir> <bare program> <iterations>
// The package directory holds the launcher, its launcher.json and the stub interpreter
// (bench/launcher-startup lays it out). The bare program loads cJSON and runs the stub with no
// configuration to read: the floor for any program that loads the library. All three start the
// same stub with the same arguments; runs alternate so that all see the same machine load. Prints
// per-start times and the ratios to the shell (medians): 1.0 or less means the launcher costs no
// more than the shell, and the bare program's ratio is what loading cJSON alone costs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double runOnce(const std::vector<std::string>& argv, int devNull) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(devNull, STDOUT_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "launcher_startup: %s ended with status %d\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

struct Summary {
    double median;
    double mean;
};

Summary summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (const double t : times) sum += t;
    return {times[times.size() / 2], sum / static_cast<double>(times.size())};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: launcher_startup <package dir> <bare program> <iterations>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int iterations = std::max(1, std::atoi(argv[3]));
    const int devNull = open("/dev/null", O_WRONLY);

    const std::vector<std::string> launcher = {dir + "/launcher"};
    const std::vector<std::string> shell = {"/bin/sh", "-c", "exec " + dir + "/rt/stub stub " + dir + "/main.js --a b"};
    const std::vector<std::string> bare = {argv[2], dir + "/rt/stub", dir + "/main.js"};

    for (int i = 0; i < 50; ++i) { // warm the caches
        runOnce(launcher, devNull);
        runOnce(shell, devNull);
        runOnce(bare, devNull);
    }
    std::vector<double> launcherTimes;
    std::vector<double> shellTimes;
    std::vector<double> bareTimes;
    for (int i = 0; i < iterations; ++i) {
        launcherTimes.push_back(runOnce(launcher, devNull));
        shellTimes.push_back(runOnce(shell, devNull));
        bareTimes.push_back(runOnce(bare, devNull));
    }
    const Summary l = summarise(launcherTimes);
    const Summary s = summarise(shellTimes);
    const Summary b = summarise(bareTimes);
    std::printf("starts: %d each\n", iterations);
    std::printf("launcher:            median %8.1f us   mean %8.1f us\n", l.median, l.mean);
    std::printf("sh -c 'exec ...':    median %8.1f us   mean %8.1f us\n", s.median, s.mean);
    std::printf("bare cJSON program:  median %8.1f us   mean %8.1f us\n", b.median, b.mean);
    std::printf("ratio launcher/sh:   median %.3f   mean %.3f   (target: at most 1.03)\n", l.median / s.median,
                l.mean / s.mean);
    std::printf("ratio bare/sh:       median %.3f   mean %.3f   (the floor of loading cJSON)\n", b.median / s.median,
                b.mean / s.mean);
    return 0;
}
