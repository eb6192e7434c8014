// Stands in for the interpreter in the launcher tests: records what it was started with in the
// file "<its own path>.record" and ends with status 42.
//
// Record: a sequence of zero-terminated entries, "P<process id>", then "A<argument>" for each
// entry of the argument vector, then "E<NAME=value>" for each environment entry, then
// "S<how SIGPIPE stands>": "ignored" or "default", then " blocked" if it is blocked, then
// " pending" if one is pending.
#include <climits>
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    std::string self(PATH_MAX * 2, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    if (length < 0 || static_cast<size_t>(length) >= self.size()) return 3;
    self.resize(static_cast<size_t>(length));

    std::string record = "P" + std::to_string(getpid());
    record += '\0';
    for (int i = 0; i < argc; ++i) {
        record += 'A';
        record += argv[i];
        record += '\0';
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        record += 'E';
        record += *entry;
        record += '\0';
    }

    struct sigaction action {};
    sigset_t blocked;
    sigset_t pending;
    sigaction(SIGPIPE, nullptr, &action);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    sigpending(&pending);
    record += 'S';
    record += action.sa_handler == SIG_IGN ? "ignored" : "default";
    if (sigismember(&blocked, SIGPIPE)) record += " blocked";
    if (sigismember(&pending, SIGPIPE)) record += " pending";
    record += '\0';

    FILE* out = std::fopen((self + ".record").c_str(), "wb");
    if (out == nullptr) return 4;
    const bool written = std::fwrite(record.data(), 1, record.size(), out) == record.size();
    if (std::fclose(out) != 0 || !written) return 5;
    return 42;
}
