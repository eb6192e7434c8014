#include "launcher/launcher.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace korvan::launcher {

namespace {

std::string errorText(int err) { return std::strerror(err); }

// Closes the descriptor it holds when it goes.
struct FileDescriptor {
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    const int fd;
};

// What a file that is not a regular one is, as a message names it.
std::string fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "an unknown kind of file";
}

// "line L, column C" of byte `offset` in `text` (both counted from 1).
std::string where(std::string_view text, size_t offset) {
    if (offset > text.size()) offset = text.size();
    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// Offset of the first \u0000 escape inside a string of a well-formed document, or npos.
size_t findEscapedZero(std::string_view text) {
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            inString = c == '"';
        } else if (c == '"') {
            inString = false;
        } else if (c == '\\') {
            if (text.compare(i + 1, 5, "u0000") == 0) return i;
            ++i; // the escaped character
        }
    }
    return std::string_view::npos;
}

// Whether the parser, having stopped at `offset`, stopped because an array or object opens there
// one level deeper than it takes. The text before `offset` is what the parser accepted, so its
// strings are well formed and its brackets count the levels.
bool opensLevelPastNestingLimit(std::string_view text, size_t offset) {
    if (offset >= text.size() || (text[offset] != '[' && text[offset] != '{')) return false;
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < offset; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i; // the escaped character
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return !inString && depth >= CJSON_NESTING_LIMIT;
}

// The type of an item: the low byte of its `type`, one flag per JSON type, as cJSON.h lays it out
// (the library's cJSON_Is... functions test the same byte). Reading it here rather than calling one
// of those functions per test spares the dynamic loader a symbol to look up for each of them when
// the launcher starts.
int typeOf(const cJSON* item) { return item->type & 0xFF; }

// The JSON type of an item, as a message names it.
std::string describe(const cJSON* item) {
    switch (typeOf(item)) {
    case cJSON_String: return "a string";
    case cJSON_Number: return "a number";
    case cJSON_False:
    case cJSON_True: return "a boolean";
    case cJSON_NULL: return "null";
    case cJSON_Array: return "an array";
    case cJSON_Object: return "an object";
    default: return "an unknown value";
    }
}

using JsonDocument = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Writes every byte of `parts` to `fd`, in one call unless the descriptor takes less at a time.
// Gives up silently when nothing more can be written.
template <size_t N>
void writeAll(int fd, std::array<iovec, N> parts) {
    size_t next = 0;
    while (next < N) {
        const ssize_t written = ::writev(fd, &parts[next], static_cast<int>(N - next));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        auto left = static_cast<size_t>(written);
        while (next < N && left >= parts[next].iov_len) left -= parts[next++].iov_len;
        if (next < N) {
            parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + left;
            parts[next].iov_len -= left;
        }
    }
}

iovec piece(std::string_view text) { return {const_cast<char*>(text.data()), text.size()}; }

// Writes the whole of `text` to standard output, unbuffered, so that the line is out before the
// process image is replaced. A reader that has gone away must not stop the launch: SIGPIPE is
// ignored during the write, so none is raised (or, if the launcher was started with it blocked,
// it stays pending as it would for any other program), and its action is put back before the
// interpreter inherits it.
void writeToStandardOutput(const std::string& text) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous {};
    const bool ignoring = sigaction(SIGPIPE, &ignore, &previous) == 0;
    writeAll(STDOUT_FILENO, std::array{piece(text)});
    if (ignoring) sigaction(SIGPIPE, &previous, nullptr);
}

// The one-line message on standard error, written in one call and without allocating: it may
// report that memory ran out.
void report(std::string_view message) {
    writeAll(STDERR_FILENO, std::array{piece("launcher: "), piece(message), piece("\n")});
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

std::string getLauncherPath() {
    static constexpr const char* kSelf = "/proc/self/exe";
    // The first read goes to a buffer on the stack, which holds any usual path; only a longer one
    // takes a buffer on the heap.
    char first[2048];
    std::string larger;
    char* buffer = first;
    size_t size = sizeof first;
    for (;;) {
        const ssize_t length = ::readlink(kSelf, buffer, size);
        if (length < 0) {
            throw LauncherError(kStatusExecutablePath,
                                std::string(kSelf) +
                                    ": cannot read the path of the running executable: " + errorText(errno));
        }
        if (static_cast<size_t>(length) < size) return std::string(buffer, static_cast<size_t>(length));
        // The link may have been cut at the buffer's end: read it again into a larger one.
        larger.assign(size * 2, '\0');
        buffer = larger.data();
        size = larger.size();
    }
}

std::string getBasePath(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, slash));
}

std::string getLauncherJsonPath(std::string_view path) {
    const size_t dot = path.rfind('.');
    std::string json(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
    json += ".json";
    return json;
}

std::string combinePaths(std::string_view a, std::string_view b) {
    std::string combined;
    combined.reserve(a.size() + 1 + b.size());
    combined += a;
    combined += '/';
    combined += b;
    return combined;
}

std::string readLauncherJson(const std::string& path) {
    const auto fail = [&path](const char* what, const std::string& problem) {
        return LauncherError(kStatusConfigUnreadable, printable(path) + ": " + what + ": " + problem);
    };

    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; the flag has no
    // effect on the regular file that is read below.
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) throw fail("cannot open", errorText(errno));

    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw fail("cannot read", errorText(errno));
    if (S_ISDIR(info.st_mode)) throw fail("cannot read", errorText(EISDIR));
    if (!S_ISREG(info.st_mode)) throw fail("cannot read", fileKind(info.st_mode) + ", not a regular file");

    // The size is only a first guess: files such as those under /proc report 0 and still have
    // content, and a file may grow or shrink while it is read. Read until the end: a read that
    // returns nothing, or one that stops short of the buffer with just the reported size in hand
    // (a regular file that holds what it reports, read in one call).
    std::string content;
    try {
        const auto reported = static_cast<size_t>(info.st_size);
        content.resize(reported + 1);
        size_t got = 0;
        for (;;) {
            if (got == content.size()) content.resize(content.size() * 2);
            const size_t room = content.size() - got;
            const ssize_t n = ::read(file.fd, content.data() + got, room);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw fail("cannot read", errorText(errno));
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < room && got == reported) break;
        }
        content.resize(got);
    } catch (const std::length_error&) {
        throw fail("cannot read", "the file is too large");
    } catch (const std::bad_alloc&) {
        throw fail("cannot read", "the file is too large");
    }
    return content;
}

LauncherConfig parseLauncherConfig(std::string_view text, std::string_view jsonPath) {
    const auto fail = [jsonPath](int status, const std::string& problem) {
        return LauncherError(status, printable(jsonPath) + ": " + problem);
    };

    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (text.empty()) throw fail(kStatusNotJson, "not valid JSON: the file is empty");
    if (std::all_of(text.begin(), text.end(), isBlank)) {
        throw fail(kStatusNotJson, "not valid JSON: the file holds only blanks");
    }
    // The parser reads strings up to a zero byte; a file holding one is refused rather than cut
    // short silently.
    if (const size_t zero = text.find('\0'); zero != std::string_view::npos) {
        throw fail(kStatusNotJson, "not valid JSON: a zero byte at " + where(text, zero));
    }

    const char* end = nullptr;
    const JsonDocument root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false), &cJSON_Delete);
    if (!root) {
        const size_t offset = end != nullptr ? static_cast<size_t>(end - text.data()) : text.size();
        if (opensLevelPastNestingLimit(text, offset)) {
            throw fail(kStatusNotJson, "the document is nested too deeply: more than " +
                                           std::to_string(CJSON_NESTING_LIMIT) + " levels of arrays and objects, at " +
                                           where(text, offset));
        }
        throw fail(kStatusNotJson, "not valid JSON: error at " + where(text, offset));
    }
    size_t rest = end != nullptr ? static_cast<size_t>(end - text.data()) : text.size();
    while (rest < text.size() && isBlank(text[rest])) ++rest;
    if (rest < text.size()) {
        throw fail(kStatusNotJson, "not valid JSON: more text after the document at " + where(text, rest));
    }

    // No argument vector can carry a zero character: the parser would cut the string there.
    if (const size_t zero = findEscapedZero(text); zero != std::string_view::npos) {
        throw fail(kStatusNotJson, "a zero character (\\u0000) cannot be passed on, at " + where(text, zero));
    }

    if (typeOf(root.get()) != cJSON_Object) {
        throw fail(kStatusTopLevel, "the top level is " + describe(root.get()) + ", not an object");
    }

    // Member names are matched without regard to letter case.
    const cJSON* section = cJSON_GetObjectItem(root.get(), "linux");
    if (section == nullptr) throw fail(kStatusNoLinux, "no \"linux\" member");
    if (typeOf(section) != cJSON_Object) {
        throw fail(kStatusNoLinux, "\"linux\" is " + describe(section) + ", not an object");
    }

    const auto member = [&](const char* name) {
        const cJSON* item = cJSON_GetObjectItem(section, name);
        if (item == nullptr) {
            throw fail(kStatusMissingMember, std::string("\"linux\" has no \"") + name + "\" member");
        }
        return item;
    };
    const auto stringMember = [&](const char* name) {
        const cJSON* item = member(name);
        if (typeOf(item) != cJSON_String || item->valuestring == nullptr) {
            throw fail(kStatusWrongType,
                       std::string("\"linux\".\"") + name + "\" is " + describe(item) + ", not a string");
        }
        return std::string(item->valuestring);
    };

    LauncherConfig config;
    config.nodePath = stringMember("nodePath");
    config.nodeExecutable = stringMember("nodeExecutable");
    config.nodeProgram = stringMember("nodeProgram");

    const cJSON* arguments = member("arguments");
    if (typeOf(arguments) != cJSON_Array) {
        throw fail(kStatusWrongType, "\"linux\".\"arguments\" is " + describe(arguments) + ", not an array");
    }
    int index = 0;
    for (const cJSON* element = arguments->child; element != nullptr; element = element->next, ++index) {
        if (typeOf(element) != cJSON_String || element->valuestring == nullptr) {
            throw fail(kStatusArgumentType, "element " + std::to_string(index) + " of \"linux\".\"arguments\" is " +
                                                describe(element) + ", not a string");
        }
        config.arguments.emplace_back(element->valuestring);
    }
    return config;
}

LaunchCommand buildLaunchCommand(std::string_view basePath, const LauncherConfig& config) {
    LaunchCommand command;
    command.interpreter = combinePaths(basePath, combinePaths(config.nodePath, config.nodeExecutable));
    command.argv.reserve(config.arguments.size() + 2);
    command.argv.push_back(config.nodeExecutable);
    command.argv.push_back(combinePaths(basePath, config.nodeProgram));
    command.argv.insert(command.argv.end(), config.arguments.begin(), config.arguments.end());
    return command;
}

std::string commandLine(const LaunchCommand& command) {
    std::string line = command.interpreter + " ";
    for (const std::string& argument : command.argv) {
        line += argument;
        line += ' ';
    }
    line += '\n';
    return line;
}

int replaceProcess(const LaunchCommand& command) {
    std::vector<char*> argv;
    argv.reserve(command.argv.size() + 1);
    for (const std::string& argument : command.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(command.interpreter.c_str(), argv.data());
    return errno;
}

int runLauncher() {
    try {
        const std::string executable = getLauncherPath();
        const std::string basePath = getBasePath(executable);
        const std::string jsonPath = getLauncherJsonPath(executable);
        const std::string text = readLauncherJson(jsonPath);
        const LauncherConfig config = parseLauncherConfig(text, jsonPath);
        const LaunchCommand command = buildLaunchCommand(basePath, config);
        writeToStandardOutput(commandLine(command));
        const int err = replaceProcess(command);
        report("cannot run " + printable(command.interpreter) + ": " + errorText(err));
        return kStatusExecFailed;
    } catch (const LauncherError& error) {
        report(error.what());
        return error.status();
    } catch (const std::bad_alloc&) {
        report("out of memory");
        return kStatusOutOfMemory;
    }
}

} // namespace korvan::launcher
