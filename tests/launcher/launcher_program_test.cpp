// Runs the real launcher: a copy of it in a fresh directory with its configuration file and a
// stub interpreter that records its argument vector, environment and process id.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kStubStatus = 42; // the stub interpreter's exit status
constexpr unsigned kHangSeconds = 30;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

// Runs `program` with the given argument vector and environment, standard output and error going
// to the given descriptors, in directory `workDir` when it is given (a descriptor).
int runProcess(const std::string& program, const std::vector<std::string>& argv, const std::vector<std::string>& env,
               int outFd, int errFd, int workDir, pid_t* pidOut) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        if (workDir >= 0 && fchdir(workDir) != 0) _exit(120);
        // A launcher that hangs is ended by the alarm, which outlives the exec, rather than
        // stopping the whole test run.
        alarm(kHangSeconds);
        execve(program.c_str(), args.data(), envp.data());
        _exit(121);
    }
    if (pidOut != nullptr) *pidOut = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit status as the shell reports it; a signal as its negative number.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A removal that also copes with trees deeper than the system's path limit.
void removeTree(const fs::path& root) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/rm", "rm", "-rf", "--", root.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

struct Record {
    pid_t pid = 0;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string pipeSignal; // how SIGPIPE stood: "default" or "ignored", " blocked", " pending"
};

std::optional<Record> readRecord(const fs::path& stub) {
    const fs::path file = stub.string() + ".record";
    if (!fs::exists(file)) return std::nullopt;
    const std::string content = readFile(file);
    Record record;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find('\0', start);
        const std::string entry = content.substr(start, end - start);
        if (entry[0] == 'P') record.pid = static_cast<pid_t>(std::stol(entry.substr(1)));
        if (entry[0] == 'A') record.argv.push_back(entry.substr(1));
        if (entry[0] == 'E') record.env.push_back(entry.substr(1));
        if (entry[0] == 'S') record.pipeSignal = entry.substr(1);
        start = end + 1;
    }
    return record;
}

struct Result {
    int status = 0;
    std::string out;
    std::string err;
    pid_t pid = 0;
};

std::vector<std::string> currentEnvironmentWithProbe() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("KORVAN_LAUNCHER_PROBE=kept as it is = with blanks");
    return env;
}

// A directory holding a launcher "package": the launcher, its configuration, the stub.
class Package {
public:
    Package() {
        // The launcher's configuration path depends on every '.' in its path, so the package
        // must live in a directory whose path has none.
        fs::path parent = fs::temp_directory_path();
        if (parent.string().find('.') != std::string::npos) parent = "/tmp";
        std::string pattern = (parent / "korvan-launcher-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        outputs_ = root_ / "outputs";
        fs::create_directory(outputs_);
        fs::create_directory(root_ / "pkg");
    }
    ~Package() { removeTree(root_); }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // The directory under which the package's files are laid out.
    fs::path dir() const { return root_ / "pkg"; }

    fs::path installLauncher(const std::string& relative) { return install(KORVAN_LAUNCHER_BINARY, dir() / relative); }
    fs::path installStub(const fs::path& path) { return install(KORVAN_STUB_BINARY, path); }

    static fs::path install(const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_all);
        return to;
    }

    // Runs `program` with standard output and error captured in files.
    Result run(const std::string& program, std::vector<std::string> argv = {}, int workDir = -1) {
        if (argv.empty()) argv.push_back(program);
        const fs::path outPath = outputs_ / ("out" + std::to_string(runs_));
        const fs::path errPath = outputs_ / ("err" + std::to_string(runs_));
        ++runs_;
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Result result;
        result.status = runProcess(program, argv, currentEnvironmentWithProbe(), outFd, errFd, workDir, &result.pid);
        close(outFd);
        close(errFd);
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        return result;
    }

private:
    fs::path root_;
    fs::path outputs_;
    int runs_ = 0;
};

std::string config(const std::string& nodePath, const std::string& nodeExecutable, const std::string& nodeProgram,
                   const std::string& arguments) {
    return R"({"windows": {"nodePath": "win"}, "linux": {"nodePath": ")" + nodePath + R"(", "nodeExecutable": ")" +
           nodeExecutable + R"(", "nodeProgram": ")" + nodeProgram + R"(", "arguments": )" + arguments + "}}\n";
}

// Standard error holds exactly one line.
void expectOneLine(const std::string& err) {
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n') << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(LauncherProgram, RunsInterpreterWithScriptAndArgumentsInPlaceOfItself) {
    Package pkg;
    const fs::path launcher = pkg.installLauncher("launcher");
    const fs::path stub = pkg.installStub(pkg.dir() / "node/bin/stub");
    writeFile(pkg.dir() / "launcher.json",
              config("node/bin", "stub", "app/main.js", R"(["--a", "b", "with blank", "", "ünï"])"));

    const Result r = pkg.run(launcher);

    const std::string d = pkg.dir().string();
    EXPECT_EQ(r.out, d + "/node/bin/stub stub " + d + "/app/main.js --a b with blank  ünï \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, kStubStatus);
    const auto record = readRecord(stub);
    ASSERT_TRUE(record.has_value()) << "the interpreter did not run";
    EXPECT_EQ(record->argv,
              (std::vector<std::string>{"stub", d + "/app/main.js", "--a", "b", "with blank", "", "ünï"}));
    EXPECT_EQ(record->pid, r.pid) << "the interpreter must take over the launcher's process";
    EXPECT_EQ(record->env, currentEnvironmentWithProbe());
}

TEST(LauncherProgram, IgnoresItsOwnArgumentsAndName) {
    Package pkg;
    const fs::path launcher = pkg.installLauncher("launcher");
    const fs::path stub = pkg.installStub(pkg.dir() / "bin/stub");
    writeFile(pkg.dir() / "launcher.json", config("bin", "stub", "main.js", R"(["x"])"));

    const Result r = pkg.run(launcher, {"other.name", "--help", "-v", "extra"});

    const std::string d = pkg.dir().string();
    EXPECT_EQ(r.status, kStubStatus) << r.err;
    EXPECT_EQ(r.out, d + "/bin/stub stub " + d + "/main.js x \n");
    const auto record = readRecord(stub);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->argv, (std::vector<std::string>{"stub", d + "/main.js", "x"}));
}

// The configuration is the executable's path up to its last '.', anywhere in the path, plus
// ".json"; paths in it are relative to the executable's own directory.
TEST(LauncherProgram, ReadsConfigurationNamedAfterTheLastDotInItsPath) {
    struct Case {
        const char* launcher;
        const char* configuration;
    };
    const Case cases[] = {
        {"launcher", "launcher.json"},  {"start.bin", "start.json"},        {"start.v2.bin", "start.v2.json"},
        {"app.d/launcher", "app.json"}, {"app.d/bin/launcher", "app.json"}, {"app.d/start.bin", "app.d/start.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher);
        Package pkg;
        const fs::path launcher = pkg.installLauncher(c.launcher);
        const fs::path base = launcher.parent_path();
        const fs::path stub = pkg.installStub(base / "tools/stub");
        writeFile(pkg.dir() / c.configuration, config("tools", "stub", "main.js", "[]"));
        // A decoy beside the executable, where a careless lookup would go.
        const fs::path decoy = base / "launcher.json";
        if (decoy != pkg.dir() / c.configuration) writeFile(decoy, config("tools", "stub", "decoy.js", "[]"));

        const Result r = pkg.run(launcher);

        EXPECT_EQ(r.status, kStubStatus) << r.err;
        EXPECT_EQ(r.out, base.string() + "/tools/stub stub " + base.string() + "/main.js \n");
        const auto record = readRecord(stub);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->argv, (std::vector<std::string>{"stub", base.string() + "/main.js"}));
    }
}

TEST(LauncherProgram, FindsMembersWrittenInAnyLetterCase) {
    Package pkg;
    const fs::path launcher = pkg.installLauncher("launcher");
    const fs::path stub = pkg.installStub(pkg.dir() / "rt/stub");
    writeFile(pkg.dir() / "launcher.json", R"({"Windows": {}, "LINUX": {"NODEPATH": "rt", "NodeExecutable": "stub",
                                              "nodeprogram": "main.js", "ARGUMENTS": ["A"]}})");

    const Result r = pkg.run(launcher);

    EXPECT_EQ(r.status, kStubStatus) << r.err;
    const auto record = readRecord(stub);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->argv, (std::vector<std::string>{"stub", pkg.dir().string() + "/main.js", "A"}));
}

TEST(LauncherProgram, PassesPathsOnUnchanged) {
    struct Case {
        const char* nodePath;
        const char* interpreterPath; // relative to the package directory
    };
    // One '/' is always inserted, even after one already there.
    const Case cases[] = {{".", "/./stub"}, {"rt/", "/rt//stub"}, {"rt/../rt", "/rt/../rt/stub"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodePath);
        Package pkg;
        const fs::path launcher = pkg.installLauncher("launcher");
        const fs::path stub = pkg.installStub(pkg.dir() / "rt/stub");
        pkg.installStub(pkg.dir() / "stub");
        writeFile(pkg.dir() / "launcher.json", config(c.nodePath, "stub", "./main.js", "[]"));

        const Result r = pkg.run(launcher);

        const std::string d = pkg.dir().string();
        EXPECT_EQ(r.status, kStubStatus) << r.err;
        EXPECT_EQ(r.out, d + c.interpreterPath + " stub " + d + "/./main.js \n");
    }
}

TEST(LauncherProgram, ReadsConfigurationBesideTheRealExecutableWhenStartedThroughALink) {
    Package pkg;
    const fs::path launcher = pkg.installLauncher("real/launcher");
    const fs::path stub = pkg.installStub(pkg.dir() / "real/rt/stub");
    writeFile(pkg.dir() / "real/launcher.json", config("rt", "stub", "main.js", "[]"));
    fs::create_directories(pkg.dir() / "links");
    fs::create_symlink(launcher, pkg.dir() / "links/launcher");

    const Result r = pkg.run(pkg.dir() / "links/launcher");

    EXPECT_EQ(r.status, kStubStatus) << r.err;
    EXPECT_TRUE(readRecord(stub).has_value());
}

// A path longer than the usual 2048-byte buffer: built from long directory names.
fs::path deepDirectory(const fs::path& start, size_t length) {
    fs::path dir = start;
    const std::string name(200, 'd');
    while (dir.string().size() < length) dir /= name;
    return dir;
}

TEST(LauncherProgram, RunsFromAnExecutablePathLongerThan2048Bytes) {
    Package pkg;
    const fs::path base = deepDirectory(pkg.dir(), 3000);
    const fs::path launcher = pkg.install(KORVAN_LAUNCHER_BINARY, base / "launcher");
    ASSERT_GT(launcher.string().size(), 2048u);
    const fs::path stub = pkg.installStub(base / "rt/stub");
    writeFile(base / "launcher.json", config("rt", "stub", "main.js", R"(["x"])"));

    const Result r = pkg.run(launcher);

    EXPECT_EQ(r.status, kStubStatus) << r.err;
    EXPECT_EQ(r.out, base.string() + "/rt/stub stub " + base.string() + "/main.js x \n");
    const auto record = readRecord(stub);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->argv, (std::vector<std::string>{"stub", base.string() + "/main.js", "x"}));
}

// Past the system's own path limit the path cannot be read or used; the launcher says so.
TEST(LauncherProgram, ReportsAnExecutablePathBeyondTheSystemLimit) {
    Package pkg;
    // Built step by step from a directory descriptor: the whole path is too long for one call.
    int dirFd = open(pkg.dir().c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(dirFd, 0);
    const std::string name(250, 'd');
    for (size_t length = pkg.dir().string().size(); length < 5000; length += name.size() + 1) {
        ASSERT_EQ(mkdirat(dirFd, name.c_str(), 0700), 0);
        const int next = openat(dirFd, name.c_str(), O_DIRECTORY | O_RDONLY);
        close(dirFd);
        dirFd = next;
        ASSERT_GE(dirFd, 0);
    }
    {
        std::ifstream in(KORVAN_LAUNCHER_BINARY, std::ios::binary);
        const std::string binary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int fd = openat(dirFd, "launcher", O_WRONLY | O_CREAT | O_TRUNC, 0700);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, binary.data(), binary.size()), static_cast<ssize_t>(binary.size()));
        close(fd);
    }

    Result r = pkg.run("./launcher", {"./launcher"}, dirFd);
    close(dirFd);
    // A sanitizer runtime, when the launcher is built with one, warns here too that it cannot
    // read its executable's name: its lines are not the launcher's.
    std::string own;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("==", 0) != 0) own += line + "\n";
    }
    r.err = own;

    // Either the path of the executable or the configuration path is refused by the system,
    // depending on the kernel; both are reported as one line with their own status.
    EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status << " " << r.err;
    EXPECT_EQ(r.out, "");
    expectOneLine(r.err);
    EXPECT_EQ(r.err.rfind("launcher: ", 0), 0u) << r.err;
}

TEST(LauncherProgram, ReportsAFailedStartAfterPrintingTheCommandLine) {
    enum class Interpreter { None, Plain, Commands };
    struct Case {
        const char* name;
        const char* nodeExecutable;
        Interpreter install;
        const char* reason;
    };
    const Case cases[] = {
        {"missing interpreter", "missing", Interpreter::None, "No such file or directory"},
        {"interpreter not executable", "plain", Interpreter::Plain, "Permission denied"},
        {"interpreter is a directory", "", Interpreter::None, "Permission denied"},
        // Neither a program nor a "#!" script: it must not be handed to a shell.
        {"interpreter is executable text", "commands", Interpreter::Commands, "Exec format error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Package pkg;
        const fs::path launcher = pkg.installLauncher("launcher");
        const std::string d = pkg.dir().string();
        const fs::path interpreter = pkg.dir() / "rt" / c.nodeExecutable;
        const fs::path ranByShell = pkg.dir() / "ran-by-a-shell";
        fs::create_directories(pkg.dir() / "rt");
        if (c.install == Interpreter::Plain) writeFile(interpreter, "not a program\n");
        if (c.install == Interpreter::Commands) {
            writeFile(interpreter, "echo ran > '" + ranByShell.string() + "'\n");
            fs::permissions(interpreter, fs::perms::owner_all);
        }
        writeFile(pkg.dir() / "launcher.json", config("rt", c.nodeExecutable, "main.js", R"(["x"])"));

        const Result r = pkg.run(launcher);

        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, interpreter.string() + " " + c.nodeExecutable + " " + d + "/main.js x \n");
        expectOneLine(r.err);
        EXPECT_EQ(r.err, "launcher: cannot run " + interpreter.string() + ": " + c.reason + "\n");
        EXPECT_FALSE(fs::exists(ranByShell)) << "the interpreter file was run by a shell";
    }
}

// The system runs a "#!" script itself; the launcher hands it on like a program.
TEST(LauncherProgram, RunsAnInterpreterThatIsAScript) {
    Package pkg;
    const fs::path launcher = pkg.installLauncher("launcher");
    const fs::path script = pkg.dir() / "rt/node";
    const fs::path seen = pkg.dir() / "seen";
    writeFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen.string() + "'\nexit 7\n");
    fs::permissions(script, fs::perms::owner_all);
    writeFile(pkg.dir() / "launcher.json", config("rt", "node", "main.js", R"(["--a", "b c"])"));

    const Result r = pkg.run(launcher);

    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(seen), pkg.dir().string() + "/main.js|--a|b c|");
}

// The command line must not be lost, nor the launch stopped, whatever standard output is.
TEST(LauncherProgram, CommandLineReachesAPipeAndAGoneReaderDoesNotStopTheLaunch) {
    Package pkg;
    const fs::path launcher = pkg.installLauncher("launcher");
    const fs::path stub = pkg.installStub(pkg.dir() / "rt/stub");
    writeFile(pkg.dir() / "launcher.json", config("rt", "stub", "main.js", "[]"));
    const std::string expected = pkg.dir().string() + "/rt/stub stub " + pkg.dir().string() + "/main.js \n";
    const int devNull = open("/dev/null", O_WRONLY);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int status = runProcess(launcher, {launcher}, currentEnvironmentWithProbe(), fds[1], devNull, -1, nullptr);
    close(fds[1]);
    std::string out(4096, '\0');
    const ssize_t n = read(fds[0], out.data(), out.size());
    close(fds[0]);
    EXPECT_EQ(status, kStubStatus);
    EXPECT_EQ(out.substr(0, n > 0 ? static_cast<size_t>(n) : 0), expected);

    // The interpreter finds SIGPIPE as the launcher was given it (an ignored one stays ignored
    // across an exec), with nothing left blocked or pending from the write.
    struct Disposition {
        void (*handler)(int);
        const char* seen;
    };
    for (const Disposition d : {Disposition{SIG_DFL, "default"}, Disposition{SIG_IGN, "ignored"}}) {
        SCOPED_TRACE(d.seen);
        fs::remove(stub.string() + ".record");
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]); // no reader
        void (*const previous)(int) = signal(SIGPIPE, d.handler);
        status = runProcess(launcher, {launcher}, currentEnvironmentWithProbe(), fds[1], devNull, -1, nullptr);
        signal(SIGPIPE, previous);
        close(fds[1]);
        EXPECT_EQ(status, kStubStatus) << "a signal ends the launch: " << status;
        const auto record = readRecord(stub);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->pipeSignal, d.seen);
    }
    close(devNull);
}

// Every bad configuration gives its own status and one line on standard error that names the
// file; nothing is printed on standard output and nothing is started.
TEST(LauncherProgram, ReportsEachBadConfigurationWithItsOwnStatus) {
    enum class Setup { Content, NoFile, Directory, Fifo, Device };
    struct Case {
        const char* name;
        Setup setup;
        std::string content;
        int status;
        const char* message; // what follows "launcher: <configuration path>: "
    };
    const std::string good = R"("nodePath": "rt", "nodeExecutable": "stub", "nodeProgram": "main.js")";
    const std::vector<Case> cases = {
        {"missing file", Setup::NoFile, "", 2, "cannot open: No such file or directory"},
        {"directory", Setup::Directory, "", 2, "cannot read: Is a directory"},
        {"FIFO with no writer", Setup::Fifo, "", 2, "cannot read: a FIFO, not a regular file"},
        {"device", Setup::Device, "", 2, "cannot read: a character device, not a regular file"},
        {"empty file", Setup::Content, "", 3, "not valid JSON: the file is empty"},
        {"blanks only", Setup::Content, " \n\t", 3, "not valid JSON: the file holds only blanks"},
        {"cut short", Setup::Content, "{\"linux\": {\"nodePath\": \"rt\"", 3, "not valid JSON: error at line 1"},
        {"not JSON at all", Setup::Content, "linux: nodePath=rt\n", 3, "not valid JSON: error at line 1, column 1"},
        {"error on a later line", Setup::Content, "{\n  \"linux\": {\n    \"nodePath\" \"rt\"\n", 3,
         "not valid JSON: error at line 3, column 16"},
        {"text after the document", Setup::Content, "{\"linux\": {" + good + ", \"arguments\": []}} and more\n", 3,
         "not valid JSON: more text after the document at line 1, column "},
        {"zero byte", Setup::Content, std::string("{\"linux\": {\"nodePath\": \"r\0t\"}}", 30), 3,
         "not valid JSON: a zero byte at line 1, column 26"},
        {"escaped zero character", Setup::Content, "{\"linux\": {" + good + ", \"arguments\": [\"a\\u0000b\"]}}", 3,
         "a zero character (\\u0000) cannot be passed on, at line 1, column 98"},
        {"nested too deeply", Setup::Content, std::string(100000, '['), 3,
         "the document is nested too deeply: more than 1000 levels of arrays and objects, at line 1, column 1001"},
        {"nested too deeply in a member", Setup::Content,
         "{\"linux\": {" + good + ", \"arguments\": " + std::string(2000, '['), 3,
         "the document is nested too deeply: more than 1000 levels of arrays and objects, at line 1, column 1093"},
        {"top level array", Setup::Content, "[{\"linux\": {}}]", 4, "the top level is an array, not an object"},
        {"top level string", Setup::Content, "\"linux\"", 4, "the top level is a string, not an object"},
        {"top level null", Setup::Content, "null", 4, "the top level is null, not an object"},
        {"no linux member", Setup::Content, "{\"windows\": {" + good + "}}", 5, "no \"linux\" member"},
        {"linux is a string", Setup::Content, "{\"linux\": \"rt\"}", 5, "\"linux\" is a string, not an object"},
        {"linux is an array", Setup::Content, "{\"linux\": []}", 5, "\"linux\" is an array, not an object"},
        {"no nodePath", Setup::Content,
         R"({"linux": {"nodeExecutable": "stub", "nodeProgram": "main.js", "arguments": []}})", 6,
         "\"linux\" has no \"nodePath\" member"},
        {"no nodeExecutable", Setup::Content,
         R"({"linux": {"nodePath": "rt", "nodeProgram": "main.js", "arguments": []}})", 6,
         "\"linux\" has no \"nodeExecutable\" member"},
        {"no nodeProgram", Setup::Content,
         R"({"linux": {"nodePath": "rt", "nodeExecutable": "stub", "arguments": []}})", 6,
         "\"linux\" has no \"nodeProgram\" member"},
        {"no arguments", Setup::Content, "{\"linux\": {" + good + "}}", 6, "\"linux\" has no \"arguments\" member"},
        {"nodePath a number", Setup::Content,
         R"({"linux": {"nodePath": 1, "nodeExecutable": "stub", "nodeProgram": "main.js", "arguments": []}})", 7,
         "\"linux\".\"nodePath\" is a number, not a string"},
        {"nodeExecutable null", Setup::Content,
         R"({"linux": {"nodePath": "rt", "nodeExecutable": null, "nodeProgram": "main.js", "arguments": []}})", 7,
         "\"linux\".\"nodeExecutable\" is null, not a string"},
        {"nodeProgram an object", Setup::Content,
         R"({"linux": {"nodePath": "rt", "nodeExecutable": "stub", "nodeProgram": {}, "arguments": []}})", 7,
         "\"linux\".\"nodeProgram\" is an object, not a string"},
        {"nodeProgram a boolean", Setup::Content,
         R"({"linux": {"nodePath": "rt", "nodeExecutable": "stub", "nodeProgram": true, "arguments": []}})", 7,
         "\"linux\".\"nodeProgram\" is a boolean, not a string"},
        {"arguments a string", Setup::Content, "{\"linux\": {" + good + ", \"arguments\": \"--a b\"}}", 7,
         "\"linux\".\"arguments\" is a string, not an array"},
        {"arguments an object", Setup::Content, "{\"linux\": {" + good + ", \"arguments\": {\"a\": \"b\"}}}", 7,
         "\"linux\".\"arguments\" is an object, not an array"},
        {"number argument", Setup::Content, "{\"linux\": {" + good + ", \"arguments\": [1]}}", 8,
         "element 0 of \"linux\".\"arguments\" is a number, not a string"},
        {"null argument", Setup::Content, "{\"linux\": {" + good + ", \"arguments\": [\"a\", null]}}", 8,
         "element 1 of \"linux\".\"arguments\" is null, not a string"},
        {"array argument", Setup::Content, "{\"linux\": {" + good + ", \"arguments\": [\"a\", \"b\", [\"c\"]]}}", 8,
         "element 2 of \"linux\".\"arguments\" is an array, not a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Package pkg;
        const fs::path launcher = pkg.installLauncher("launcher");
        const fs::path stub = pkg.installStub(pkg.dir() / "rt/stub");
        const fs::path json = pkg.dir() / "launcher.json";
        if (c.setup == Setup::Content) writeFile(json, c.content);
        if (c.setup == Setup::Directory) fs::create_directory(json);
        if (c.setup == Setup::Fifo) {
            ASSERT_EQ(mkfifo(json.c_str(), 0600), 0);
        }
        if (c.setup == Setup::Device) fs::create_symlink("/dev/null", json);

        const Result r = pkg.run(launcher);

        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        expectOneLine(r.err);
        const std::string prefix = "launcher: " + json.string() + ": " + c.message;
        EXPECT_EQ(r.err.substr(0, prefix.size()), prefix);
        EXPECT_FALSE(readRecord(stub).has_value()) << "nothing may be started";
    }
}

// A file under /proc reports a size of 0 and still has content. The launcher named "{}" reads
// "{}.json", here its own process name "{}" taken from /proc: a document with no "linux" member.
TEST(LauncherProgram, ReadsAConfigurationThatReportsNoSize) {
    Package pkg;
    const fs::path launcher = pkg.installLauncher("{}");
    const fs::path json = pkg.dir() / "{}.json";
    fs::create_symlink("/proc/self/comm", json);

    const Result r = pkg.run(launcher);

    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.err, "launcher: " + json.string() + ": no \"linux\" member\n");
}

TEST(LauncherProgram, ReportsAnUnreadableConfigurationFile) {
    if (geteuid() == 0) GTEST_SKIP() << "every file is readable for the superuser";
    Package pkg;
    const fs::path launcher = pkg.installLauncher("launcher");
    const fs::path json = pkg.dir() / "launcher.json";
    writeFile(json, config("rt", "stub", "main.js", "[]"));
    fs::permissions(json, fs::perms::none);

    const Result r = pkg.run(launcher);

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "launcher: " + json.string() + ": cannot open: Permission denied\n");
}

TEST(LauncherProgram, KeepsAMessageOnOneLineWhenThePathHoldsControlCharacters) {
    Package pkg;
    const fs::path launcher = pkg.installLauncher("line\nbreak\tand\x01/launcher");

    const Result r = pkg.run(launcher);

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "launcher: " + pkg.dir().string() +
                         "/line\\nbreak\\tand\\x01/launcher.json: cannot open: No such file or directory\n");
}

std::optional<fs::path> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return fs::canonical(candidate);
    }
    return std::nullopt;
}

TEST(LauncherProgram, StartsNodeRunningAScript) {
    const auto node = findOnPath("node");
    if (!node) GTEST_SKIP() << "node is not installed";
    Package pkg;
    const fs::path launcher = pkg.installLauncher("launcher");
    fs::create_directories(pkg.dir() / "node/bin");
    fs::create_symlink(*node, pkg.dir() / "node/bin/node");
    writeFile(pkg.dir() / "app/main.js",
              "process.stdout.write(JSON.stringify({args: process.argv.slice(2), script: process.argv[1],\n"
              "                                     probe: process.env.KORVAN_LAUNCHER_PROBE}) + '\\n');\n"
              "process.exitCode = 7;\n");
    writeFile(pkg.dir() / "launcher.json", config("node/bin", "node", "app/main.js", R"(["--port", "4 2"])"));

    const Result r = pkg.run(launcher);

    const std::string d = pkg.dir().string();
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, d + "/node/bin/node node " + d + "/app/main.js --port 4 2 \n" +
                         R"({"args":["--port","4 2"],"script":")" + d +
                         R"(/app/main.js","probe":"kept as it is = with blanks"})" + "\n");
}

} // namespace
