// Fuzz target for the launcher's configuration handling: the configuration text is parsed and
// turned into a command; the same bytes are also taken as an executable path. Any crash,
// sanitizer report or broken promise (checked below) is a finding.
#include "fuzz/promise.h"
#include "launcher/launcher.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace korvan::launcher;

namespace {

// Runs the same bytes through two separate checks that share no state. checkConfiguration parses
// them, builds the command and compares it with values worked out again from the parsed fields; if
// a LauncherError is thrown, it checks the status and message instead. checkPathSteps feeds the
// bytes to the path helpers, which have to cope with empty input and zero bytes. Exceptions of
// other types are not caught, so they end the run.
bool hasControlByte(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

constexpr const char* kJsonPath = "/opt/pkg/launcher.json";
constexpr const char* kBase = "/opt/pkg";

void checkConfiguration(const std::string& text) {
    try {
        const LauncherConfig config = parseLauncherConfig(text, kJsonPath);
        const LaunchCommand command = buildLaunchCommand(kBase, config);
        require(command.interpreter == std::string(kBase) + "/" + config.nodePath + "/" + config.nodeExecutable,
                "interpreter path is base/nodePath/nodeExecutable");
        // Has to come before the indexing below, which relies on at least two entries and on one
        // for each argument after them.
        require(command.argv.size() == config.arguments.size() + 2, "argument vector has n + 2 entries");
        require(command.argv[0] == config.nodeExecutable, "entry 0 is the bare interpreter name");
        require(command.argv[1] == std::string(kBase) + "/" + config.nodeProgram, "entry 1 is the script path");
        for (size_t i = 0; i < config.arguments.size(); ++i) {
            require(command.argv[i + 2] == config.arguments[i], "arguments follow in order");
        }
        const std::string line = commandLine(command);
        // The two ones are the blank after the interpreter and the final newline. With interpreter
        // "/a/b" and entries "b" and "c", the sum is 4 + 2 + 2 + 2 = 10.
        size_t expected = command.interpreter.size() + 1 + 1;
        for (const std::string& argument : command.argv) expected += argument.size() + 1;
        require(line.size() == expected, "every item is followed by one blank, then a newline");
        require(line.size() >= 2 && line.compare(line.size() - 2, 2, " \n") == 0, "line ends with a blank and newline");
    } catch (const LauncherError& error) {
        const std::string message = error.what();
        require(error.status() >= kStatusNotJson && error.status() <= kStatusArgumentType,
                "a configuration fault has a configuration status");
        require(message.rfind(std::string(kJsonPath) + ": ", 0) == 0, "the message names the file");
        require(!hasControlByte(message), "the message is one line");
    }
}

void checkPathSteps(const std::string& path) {
    const std::string base = getBasePath(path);
    require(path.compare(0, base.size(), base) == 0, "the base path is a prefix of the path");
    const std::string json = getLauncherJsonPath(path);
    // The size test also protects the next check, where size() - 5 would wrap on a shorter name.
    // For "x/run.bin" the name is "x/run.json", and "x/run" is then compared.
    require(json.size() >= 5 && json.compare(json.size() - 5, 5, ".json") == 0, "the file name ends in .json");
    require(path.compare(0, json.size() - 5, json, 0, json.size() - 5) == 0, "the file name keeps the path's start");
    require(combinePaths(base, json).size() == base.size() + 1 + json.size(), "one '/' is inserted");
    require(!hasControlByte(printable(path)), "a printable path has no control byte");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkConfiguration(text);
    checkPathSteps(text);
    return 0;
}
