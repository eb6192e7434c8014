// The launcher: reads the JSON file beside its own executable and replaces itself with the
// Node.js interpreter named there, running the host program with the arguments given there.
//
// Every step is a free function so that the tests and the fuzzer can call it on its own; main()
// only calls runLauncher(). A step that fails throws LauncherError, which carries the exit
// status and the message that the launcher prints (one line on standard error).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvan::launcher {

// Exit statuses. Each failure has its own, so that a caller can tell them apart; the table is
// also in the README (section "Launcher").
enum ExitStatus : int {
    kStatusExecutablePath = 1,   // the path of the running executable cannot be read
    kStatusConfigUnreadable = 2, // the configuration file cannot be opened or read
    kStatusNotJson = 3,          // the file is not one JSON document
    kStatusTopLevel = 4,         // the document's top level is not an object
    kStatusNoLinux = 5,          // no "linux" member, or it is not an object
    kStatusMissingMember = 6,    // "linux" lacks nodePath, nodeExecutable, nodeProgram or arguments
    kStatusWrongType = 7,        // one of those members has the wrong JSON type
    kStatusArgumentType = 8,     // an element of "arguments" is not a string
    kStatusOutOfMemory = 9,      // memory ran out
    kStatusExecFailed = 255,     // the interpreter could not be started (exec returned -1)
};

class LauncherError : public std::runtime_error {
public:
    LauncherError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The configuration, as read from the "linux" member.
struct LauncherConfig {
    std::string nodePath;
    std::string nodeExecutable;
    std::string nodeProgram;
    std::vector<std::string> arguments;
};

// What is run: the interpreter's path and its argument vector (without the terminating null).
struct LaunchCommand {
    std::string interpreter;
    std::vector<std::string> argv;
};

// Absolute path of the running executable (the target of /proc/self/exe), of any length.
std::string getLauncherPath();

// `path` up to, not including, its last '/'; the whole of `path` if it has none.
std::string getBasePath(std::string_view path);

// `path` up to, not including, its last '.' (anywhere in the path), followed by ".json"; the
// whole of `path` followed by ".json" if it has no '.'.
std::string getLauncherJsonPath(std::string_view path);

// The whole content of the regular file at `path`, read to its end whatever size it reports (the
// returned string's c_str() is zero terminated). A FIFO, a device or a directory is refused
// without waiting on it.
std::string readLauncherJson(const std::string& path);

// a + "/" + b, always with exactly one '/' inserted.
std::string combinePaths(std::string_view a, std::string_view b);

// Parses the configuration text read from `jsonPath` (the path only names the file in messages).
LauncherConfig parseLauncherConfig(std::string_view text, std::string_view jsonPath);

// The interpreter path and argument vector for the launcher in directory `basePath`.
LaunchCommand buildLaunchCommand(std::string_view basePath, const LauncherConfig& config);

// The line printed before the process is replaced: the interpreter path and every argument, each
// followed by one blank, then a newline.
std::string commandLine(const LaunchCommand& command);

// `text` with every control byte written as an escape (\n, \t, \xNN), so that a message that
// quotes a path stays on one line.
std::string printable(std::string_view text);

// Replaces the process image with the command, keeping the environment. The interpreter path is
// used as it is, with no search: it always holds a '/'. A file that is neither a program nor a
// "#!" script fails with ENOEXEC rather than being handed to a shell (as execvp would). Returns
// only on failure, with the errno of the failed call.
int replaceProcess(const LaunchCommand& command);

// The whole launcher: every step above, in order. Returns the exit status on failure, after
// writing the one-line message to standard error; does not return on success.
int runLauncher();

} // namespace korvan::launcher
