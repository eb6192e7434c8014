// The launcher's path steps and file reading, called directly.
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/prctl.h>

namespace {

using namespace korvan::launcher;

// getBasePath cuts at the last '/' and drops that slash, so a trailing slash leaves the directory
// itself. Dots play no part: '/opt/app.d/start.bin' gives '/opt/app.d'.
TEST(LauncherSteps, BasePathIsEverythingBeforeTheLastSlash) {
    struct Case {
        const char* path;
        const char* base;
    };
    const Case cases[] = {
        {"/opt/pkg/launcher", "/opt/pkg"},
        {"/launcher", ""}, // the root directory: combinePaths puts the '/' back
        {"/opt/pkg/", "/opt/pkg"},
        {"launcher", "launcher"}, // no '/': the whole path
        {"", ""},
        {"/opt/app.d/start.bin", "/opt/app.d"},
    };
    for (const Case& c : cases) EXPECT_EQ(getBasePath(c.path), c.base) << c.path;
}

// The last dot is looked for in the whole string, not just in the file name. In
// '/opt/app.d/launcher' it sits in the directory, so everything from there on is replaced and the
// result is '/opt/app.json'. Without a dot, '.json' is appended.
TEST(LauncherSteps, JsonPathReplacesFromTheLastDotAnywhere) {
    struct Case {
        const char* path;
        const char* json;
    };
    const Case cases[] = {
        {"/opt/pkg/launcher", "/opt/pkg/launcher.json"},
        {"/opt/pkg/start.bin", "/opt/pkg/start.json"},
        {"/opt/pkg/start.v2.bin", "/opt/pkg/start.v2.json"},
        {"/opt/app.d/launcher", "/opt/app.json"},
        {"/opt/.hidden/launcher", "/opt/.json"},
        {"/opt/pkg/launcher.", "/opt/pkg/launcher.json"},
        {"launcher", "launcher.json"},
        {"", ".json"},
    };
    for (const Case& c : cases) EXPECT_EQ(getLauncherJsonPath(c.path), c.json) << c.path;
}

// combinePaths joins left, '/' and right without normalising anything: a slash already at the end
// of the left part stays and gives '//', and an empty left part gives an absolute path. The latter
// fits getBasePath, which returns "" for a launcher in the root directory.
TEST(LauncherSteps, CombinePathsAlwaysInsertsOneSlash) {
    EXPECT_EQ(combinePaths("/opt/pkg", "node/bin"), "/opt/pkg/node/bin");
    EXPECT_EQ(combinePaths("/opt/pkg/", "node"), "/opt/pkg//node");
    EXPECT_EQ(combinePaths("", "node"), "/node");
    EXPECT_EQ(combinePaths("a", ""), "a/");
    EXPECT_EQ(combinePaths("/opt/pkg", combinePaths(".", "node")), "/opt/pkg/./node");
}

// The interpreter's full path and argv[0] differ: argv[0] is the bare executable name, while the
// program path is joined to the base path. commandLine puts a space after each part, the last one
// included, which explains the blank before the newline.
TEST(LauncherSteps, BuildsTheCommandAndItsLine) {
    const LauncherConfig config{"node/bin", "node", "app/main.js", {"--a", "b"}};
    const LaunchCommand command = buildLaunchCommand("/opt/pkg", config);
    EXPECT_EQ(command.interpreter, "/opt/pkg/node/bin/node");
    EXPECT_EQ(command.argv, (std::vector<std::string>{"node", "/opt/pkg/app/main.js", "--a", "b"}));
    EXPECT_EQ(commandLine(command), "/opt/pkg/node/bin/node node /opt/pkg/app/main.js --a b \n");

    // A nodePath of "." is kept as a path component, giving '/./', and an empty argument list
    // leaves just argv[0] and the program.
    const LaunchCommand bare = buildLaunchCommand("/opt/pkg", LauncherConfig{".", "node", "main.js", {}});
    EXPECT_EQ(bare.argv, (std::vector<std::string>{"node", "/opt/pkg/main.js"}));
    EXPECT_EQ(commandLine(bare), "/opt/pkg/./node node /opt/pkg/main.js \n");
}

TEST(LauncherSteps, ReadsTheWholeFileByteForByte) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korvan-steps-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The content would expose a reader that translates or stops early: CR LF pairs, a two-byte
    // UTF-8 character, more than 64 KiB of padding and a final 0x1a byte.
    const std::string content = std::string("{\r\n\"a\": \"\xc3\xbc\"}\r\n") + std::string(70000, ' ') + "\x1a";
    {
        // Each stream is a temporary, destroyed at the end of its statement, so the data is
        // flushed and the file closed before readLauncherJson opens it. For the empty file,
        // opening it is enough to create it.
        std::ofstream(dir / "big.json", std::ios::binary) << content;
        std::ofstream(dir / "empty.json", std::ios::binary);
    }
    EXPECT_EQ(readLauncherJson((dir / "big.json").string()), content);
    EXPECT_EQ(readLauncherJson((dir / "empty.json").string()), "");
    // A plain try block, because both the status and the exact text of the error are compared.
    // ADD_FAILURE covers the case in which nothing is thrown, and the test still goes on to remove
    // the directory.
    try {
        readLauncherJson((dir / "none.json").string());
        ADD_FAILURE() << "a missing file must be reported";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.status(), kStatusConfigUnreadable);
        EXPECT_EQ(std::string(error.what()), (dir / "none.json").string() + ": cannot open: No such file or directory");
    }
    std::filesystem::remove_all(dir);
}

// Files under /proc report a size of 0 and still have content.
TEST(LauncherSteps, ReadsAFileThatReportsNoSizeToItsEnd) {
    // Linux thread names take at most 16 bytes with the terminator, which is the size PR_GET_NAME
    // needs. The ten characters set below fit without being cut.
    char previous[16] = {};
    ASSERT_EQ(prctl(PR_GET_NAME, previous), 0);
    ASSERT_EQ(prctl(PR_SET_NAME, "{\"a\": [1]}"), 0);
    // thread-self, not self: prctl names the calling thread, and this path shows the name of that
    // same thread.
    const std::string comm = "/proc/thread-self/comm";
    ASSERT_EQ(std::filesystem::file_size(comm), 0u) << "the premise: the file reports no size";
    const std::string content = readLauncherJson(comm);
    prctl(PR_SET_NAME, previous);
    // The kernel ends the name with a newline, hence the extra byte.
    EXPECT_EQ(content, "{\"a\": [1]}\n");
}

// The parser takes CJSON_NESTING_LIMIT levels of arrays and objects; one more is reported as such,
// at the bracket that opens it, and not as a syntax error.
TEST(LauncherSteps, TellsADocumentNestedTooDeeplyFromASyntaxError) {
    // The program name holds an escaped quote followed by brackets. A level count that took the
    // quote for the end of the string would count those brackets and come out wrong in every case
    // built on this head.
    const std::string head =
        R"({"linux": {"nodePath": "rt", "nodeExecutable": "stub", "nodeProgram": "a\"[{[.js", "arguments": []},)"
        R"( "deep": )";
    // Opens the given number of arrays after the head, puts the inner text at the deepest point
    // and closes everything, the top object included.
    const auto nested = [&head](int arrays, const std::string& inner) {
        return head + std::string(static_cast<size_t>(arrays), '[') + inner +
               std::string(static_cast<size_t>(arrays), ']') + "}";
    };
    struct Case {
        const char* name;
        std::string text;
        const char* problem; // nullptr: accepted
        size_t column;       // of the bracket past the limit, or of the stray character
    };
    const int limit = CJSON_NESTING_LIMIT; // the object at the top is one level
    // Columns count from 1. The top object takes one level, so limit - 1 arrays still fit and the
    // next character stands at head.size() + limit. The expected messages spell out 1000, so they
    // match a limit of exactly that value.
    const size_t pastLimit = head.size() + static_cast<size_t>(limit - 1) + 1;
    // Brackets in a string open no level: a bracket where a colon belongs is a syntax error.
    const std::string bracketsInString = R"({"s": ")" + std::string(static_cast<size_t>(limit), '[') + R"(", "x")";
    // Three of the rejected documents fail at the same column, pastLimit: an array too many, an
    // object too many and a stray 'x'. The wording alone tells the syntax error from the depth
    // error there.
    const Case cases[] = {
        {"at the limit", nested(limit - 1, ""), nullptr, 0},
        {"one level more", nested(limit, ""),
         "the document is nested too deeply: more than 1000 levels of arrays and objects, at line 1, column ",
         pastLimit},
        {"an object one level more", nested(limit - 1, "{}"),
         "the document is nested too deeply: more than 1000 levels of arrays and objects, at line 1, column ",
         pastLimit},
        {"a syntax error below the limit", nested(limit - 1, "x"), "not valid JSON: error at line 1, column ",
         pastLimit},
        {"a stray bracket after a string of brackets", bracketsInString + "[1]}",
         "not valid JSON: error at line 1, column ", bracketsInString.size() + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const LauncherConfig config = parseLauncherConfig(c.text, "f.json");
            EXPECT_EQ(c.problem, nullptr) << "accepted";
            EXPECT_EQ(config.nodeProgram, "a\"[{[.js");
        } catch (const LauncherError& error) {
            // ASSERT rather than EXPECT: it leaves the test here, before a null problem could be
            // turned into a std::string below.
            ASSERT_NE(c.problem, nullptr) << error.what();
            EXPECT_EQ(error.status(), kStatusNotJson);
            EXPECT_EQ(std::string(error.what()), "f.json: " + std::string(c.problem) + std::to_string(c.column));
        }
    }
}

TEST(LauncherSteps, ParsesStringsWithEscapesWhole) {
    const LauncherConfig config = parseLauncherConfig(
        R"({"linux": {"nodePath": "a\\u0000b", "nodeExecutable": "n\u00f6de", "nodeProgram": "x\"y\\",)"
        R"( "arguments": ["\\", "\t", "\ud83d\ude00", "\\u0000"]}})",
        "f.json");
    EXPECT_EQ(config.nodePath, "a\\u0000b"); // an escaped backslash, then plain text
    // The literal is split because 'd' and 'e' are hex digits: written in one piece, they would be
    // read as part of the \xb6 escape.
    EXPECT_EQ(config.nodeExecutable, "n\xc3\xb6"
                                     "de");
    EXPECT_EQ(config.nodeProgram, "x\"y\\");
    EXPECT_EQ(config.arguments, (std::vector<std::string>{"\\", "\t", "\xf0\x9f\x98\x80", "\\u0000"}));
}

// canonical resolves the /proc/self/exe link, so the launcher's path has to be the resolved file,
// not the link or argv[0].
TEST(LauncherSteps, ExecutablePathIsThisProgram) {
    EXPECT_EQ(getLauncherPath(), std::filesystem::canonical("/proc/self/exe").string());
}

// Newline, tab and carriage return get their short names, other control bytes, 0x7f included, two
// hex digits. The bytes of a UTF-8 character and the backslash itself pass through unchanged.
TEST(LauncherSteps, PrintableEscapesControlBytesOnly) {
    EXPECT_EQ(printable("a\nb\tc\rd\x01\x7f/ü \\"), "a\\nb\\tc\\rd\\x01\\x7f/ü \\");
}

} // namespace
