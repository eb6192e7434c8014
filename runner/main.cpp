// korvan-board: runs a firmware image on the virtual evaluation board and plays the host
// program's part through the debug link, from a host script.
#include "runner/image_info.h"
#include "runner/live.h"
#include "runner/script.h"
#include "runner/session.h"
#include "runner/text.h"
#include "vboard/firmware.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The numbers double as a ranking: the interactive session merges results with std::max, so bad
// input (2) outranks a failed run (1), and both outrank success.
enum Exit : int { kOk = 0, kRunFailed = 1, kBadInput = 2 };

// The images folder sits beside the folder that holds the program: /opt/k/bin/korvan-board gives
// /opt/k/images. When the link cannot be read, the result is "images" relative to the working
// directory.
fs::path defaultImageDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("images") : exe.parent_path().parent_path() / "images";
}

// Names come back without folder or extension, so fw_gui_ramp.so is listed as fw_gui_ramp. A
// folder that cannot be opened gives an empty list, because the error goes into `ec` instead of
// being thrown.
std::vector<std::string> listImages(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string f = e.path().filename().string();
        if (f.rfind("fw_", 0) == 0 && e.path().extension() == ".so") names.push_back(e.path().stem().string());
    }
    // Directory order is unspecified; sorting makes the listing repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Empty items are dropped, so "A,,B" gives A and B, and "," gives an empty list that callers must
// handle. Spaces are kept as part of an item.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// --spi: all, none, or the registers to print (names or addresses).
void parseSpiOption(const std::string& text, runner::SessionOptions& options) {
    if (text == "all") {
        options.spi = runner::SpiTrace::Mode::All;
        return;
    }
    if (text == "none") {
        options.spi = runner::SpiTrace::Mode::None;
        return;
    }
    const auto items = splitList(text);
    // Text such as "," names nothing and would otherwise be accepted without selecting a register.
    if (items.empty()) throw runner::ScriptError("--spi: give all, none or a list of registers (GD_CNFG,IC_CTRL)");
    for (const auto& item : items) {
        // The script parser does the name lookup: the item is put behind "print " and must come
        // back as exactly one operand, of register kind. An item holding two operands is therefore
        // refused as well.
        runner::Command probe;
        // A register by name or by address 0 to 49, as a script names one.
        if (!runner::parseLine("print " + item, 0, "--spi", probe) || probe.items.size() != 1 ||
            probe.items[0].kind != runner::Operand::Kind::Register) {
            throw runner::ScriptError("--spi: '" + runner::printable(item) +
                                      "' is not a register (all, none or REG,...)");
        }
        options.spiRegisters.insert(probe.items[0].reg);
    }
}

// Names must match exactly and are appended in the order given. An unknown one is refused with the
// full list of known names in the message.
void parseVcdSignals(const std::string& text, runner::SessionOptions& options) {
    const auto& known = runner::vcdSignalNames();
    for (const auto& item : splitList(text)) {
        if (std::find(known.begin(), known.end(), item) == known.end()) {
            std::string all;
            for (const auto& k : known) all += (all.empty() ? "" : ",") + k;
            throw runner::ScriptError("--vcd-signals: unknown signal '" + runner::printable(item) + "' (" + all + ")");
        }
        options.vcdSignals.push_back(item);
    }
    if (options.vcdSignals.empty()) throw runner::ScriptError("--vcd-signals: no signal named");
}

// A host script is a few lines to a few thousand; a file beyond this (a device such as
// /dev/zero, a pipe that never ends) is refused rather than read until memory runs out.
constexpr std::size_t kMaxScriptBytes = 4u << 20;
// The longest line an interactive session takes; a longer one is read to its end and refused.
constexpr std::size_t kMaxLineBytes = 64u << 10;

// Reads a script file whole; throws ScriptError naming the file when it cannot.
std::string readScript(const std::string& path) {
    std::error_code ec;
    // Checked first because opening a directory as a stream can succeed on Linux and fail only at
    // the read, which would give a less useful message.
    if (fs::is_directory(path, ec))
        throw runner::ScriptError("cannot read host script " + path + ": it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw runner::ScriptError("cannot read host script " + path + ": " + std::strerror(errno));
    std::string text;
    std::array<char, 65536> chunk{};
    // The last, short chunk makes read() fail, yet gcount() still tells how many bytes arrived. A
    // 70000-byte file takes two passes, of 65536 and 4464 bytes; the third read gets nothing and
    // ends the loop.
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so the text grows past the limit by at most one chunk before
        // the file is refused.
        if (text.size() > kMaxScriptBytes) {
            throw runner::ScriptError("cannot read host script " + path + ": it is larger than " +
                                      std::to_string(kMaxScriptBytes >> 20) + " MiB");
        }
    }
    if (in.bad()) throw runner::ScriptError("cannot read host script " + path + ": read error");
    return text;
}

// One line of standard input without its newline; false at the end of the input. A line longer
// than kMaxLineBytes is read to its end but kept only that far, and `tooLong` says so.
bool readLine(std::istream& in, std::string& text, bool& tooLong) {
    text.clear();
    tooLong = false;
    bool any = false;
    // `c` is an int so that the end marker stays distinct from a byte of value 0xFF.
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        any = true;
        if (c == '\n') return true;
        if (text.size() < kMaxLineBytes)
            text += static_cast<char>(c);
        else
            tooLong = true;
    }
    // A last line without a newline still counts as a line; the next call then finds nothing and
    // returns false.
    return any;
}

// The interactive session: one command a line; a bad line or a failed command is reported and
// the session goes on. Returns the worst status seen.
int interactive(runner::Session& session) {
    // The prompt is for a person only; piped input leaves the output free of it.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    int status = kOk;
    int n = 0;
    for (;;) {
        if (terminal) std::cout << "korvan> " << std::flush;
        std::string text;
        bool tooLong = false;
        if (!readLine(std::cin, text, tooLong)) break;
        // Blank, overlong and refused lines are counted too, so the number in a message matches
        // the line's place in the input.
        ++n;
        const std::string where = "stdin:" + std::to_string(n);
        // The rest of the line has already been consumed, so the next pass starts at a fresh line
        // and no tail is run as a command.
        if (tooLong) {
            std::cout.flush();
            std::cerr << "korvan-board: " << runner::oneLine(where) << ": line longer than " << kMaxLineBytes
                      << " bytes\n";
            status = std::max<int>(status, kBadInput);
            continue;
        }
        // Help is answered here, before the script parser sees the line. Only the first word is
        // compared, so words after it are ignored.
        std::string verb;
        std::istringstream(text) >> verb;
        if (verb == "help") {
            std::cout << runner::scriptLanguageHelp() << "\n";
            continue;
        }
        try {
            runner::Command c;
            // A false result means the line holds no command to run, so it is skipped without
            // touching the status.
            if (!runner::parseLine(text, n, where, c)) continue;
            session.check(c, where);
            session.execute(c, where);
        } catch (const runner::ScriptError& e) {
            // Standard output is flushed before each message so that the two streams keep their
            // order when they go to the same place.
            std::cout.flush();
            std::cerr << "korvan-board: " << runner::oneLine(e.what()) << "\n";
            status = std::max<int>(status, kBadInput);
        } catch (const runner::RunFailure& e) {
            std::cout.flush();
            std::cerr << "korvan-board: " << runner::oneLine(e.what()) << "\n";
            status = std::max<int>(status, kRunFailed);
        }
    }
    if (std::cin.bad() || std::ferror(stdin) != 0) { // std::cin reads through stdin
        // Saved at once, since the flush below may change errno.
        const int reason = errno;
        std::cout.flush();
        std::cerr << "korvan-board: cannot read standard input: " << std::strerror(reason) << "\n";
        status = std::max<int>(status, kRunFailed);
    }
    return status;
}

// Output that could not be written is a failed run: what it showed is lost.
int checkOutput(int status) {
    // Cleared first so that a nonzero value afterwards belongs to this flush. If the stream had
    // already failed earlier, the reason can stay 0 and the message goes out without one.
    errno = 0;
    std::cout.flush();
    const int reason = errno;
    if (!std::cout || std::ferror(stdout) != 0) {
        std::cerr << "korvan-board: cannot write standard output"
                  << (reason != 0 ? std::string(": ") + std::strerror(reason) : "") << "\n";
        return std::max<int>(status, kRunFailed);
    }
    return status;
}

// Runs one image from start to summary and returns the exit status. The order is: resolve the
// image, parse the script, build the session, check each command, start listening, then run. Input
// errors found in those first steps thus end the call before any command is executed.
int runImage(const std::string& imageDir, const std::string& image, const std::string& scriptPath,
             const std::string& time, const runner::SessionOptions& options, const runner::LiveOptions& live) {
    fs::path imagePath = fs::path(imageDir) / (image + ".so");
    std::string name = image;
    const auto known = listImages(imageDir);
    // An ELF file is taken by its own path and need not be in the images folder; its stem becomes
    // the name, so path/to/fw_x.elf runs as fw_x. Any other argument must be one of the listed
    // names.
    if (vboard::isElfPath(image)) {
        // An ELF file runs on the Cortex-M0+ core.
        std::error_code ec;
        if (!fs::is_regular_file(image, ec)) {
            std::cerr << "korvan-board: no ELF file at " << runner::printable(image) << "\n";
            return kBadInput;
        }
        imagePath = image;
        name = fs::path(image).stem().string();
    } else if (std::find(known.begin(), known.end(), image) == known.end()) {
        std::cerr << "korvan-board: unknown image '" << runner::printable(image)
                  << "' (korvan-board list shows the images in " << imageDir << ")\n";
        return kBadInput;
    }
    int status = kOk;
    try {
        vboard::Cycles after = 0;
        // With a debugger and neither script nor --time, the run lasts until the client ends it.
        const bool untilClientEnds = live.gdbPort && time.empty() && scriptPath.empty();
        // How long to run after the script: --time if given; one virtual second with neither
        // script nor --time; otherwise 0, so a script alone decides the length. The interactive
        // "-" counts as a script here.
        if (!time.empty())
            after = runner::parseDuration(time, "--time");
        else if (scriptPath.empty())
            after = vboard::kCpuHz;

        // A script file is read and checked whole before anything runs.
        std::vector<runner::Command> commands;
        const bool isInteractive = scriptPath == "-";
        if (!scriptPath.empty() && !isInteractive) commands = runner::parseScript(readScript(scriptPath), scriptPath);

        runner::Session session(imagePath.string(), name, options, std::cout);
        // Checks the whole script before the first command runs, so a mistake on its last line is
        // not discovered halfway through a run.
        for (const auto& c : commands) session.check(c, scriptPath + ":" + std::to_string(c.line));
        // Declared after the session so that it is destroyed first; it holds the run loop to which
        // the session has a plain pointer.
        std::optional<runner::Live> debugged;
        try {
            if (live.any()) debugged.emplace(session, live, std::cerr); // listens before anything runs
        } catch (const runner::gdb::ServerError& e) {
            std::cerr << "korvan-board: " << runner::oneLine(e.what()) << "\n";
            return kBadInput;
        }
        // Called only after the checks and the listening have succeeded, so a refused script or a
        // port in use returns before this point.
        session.openWaveform();
        session.announce();
        try {
            // At most one of the two sources has commands: with "-", the list stays empty and the
            // interactive session supplies them.
            for (const auto& c : commands) session.execute(c, scriptPath + ":" + std::to_string(c.line));
            if (isInteractive) status = interactive(session);
            if (untilClientEnds) {
                // This loop has no exit of its own; an exception is the only way out, so the timed
                // run below is not reached in this mode.
                for (;;) session.runFor(vboard::kCpuHz); // until the client kills or detaches (RunEnded)
            }
            if (after > 0) session.runFor(after);
            if (debugged) debugged->finish();
        } catch (const runner::RunEnded& e) {
            // An end asked for by the client is a normal one: the status stays as it was, and
            // finish() is not called.
            std::cout.flush();
            std::cerr << "korvan-board: " << runner::oneLine(e.what()) << "\n";
        } catch (const runner::RunFailure& e) {
            // The client is told of the end here too, since the exception skipped the call above.
            if (debugged) debugged->finish();
            std::cout.flush();
            std::cerr << "korvan-board: " << runner::oneLine(e.what()) << "\n";
            status = kRunFailed;
        }
        // Reached after a normal end, a client's end and a failed run alike, so the summary also
        // covers a run that broke off.
        session.printSummary();
        // A fault makes the run a failed one even when the commands themselves raised no error.
        if (const std::string fault = session.firmwareFault(); !fault.empty()) {
            std::cout.flush();
            std::cerr << "korvan-board: the firmware ended in a fault: " << runner::oneLine(fault) << "\n";
            status = kRunFailed;
        }
    } catch (const runner::ScriptError& e) {
        // Arrives here from parsing, from checking, or from asking for a GDB server on a host
        // image.
        std::cout.flush();
        std::cerr << "korvan-board: " << runner::oneLine(e.what()) << "\n";
        return kBadInput;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "korvan-board: " << runner::oneLine(e.what()) << "\n";
        return checkOutput(kRunFailed);
    }
    return checkOutput(status);
}

} // namespace

// Only memory exhaustion while the options are set up can leave main as an exception.
int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape)
    CLI::App app{"Runs a KORVAN firmware image on the virtual evaluation board"};
    // Exactly one of the subcommands must be given.
    app.require_subcommand(1);
    std::string imageDir = defaultImageDir().string();
    app.add_option("--images", imageDir, "Folder of the host images (fw_*.so)");

    auto* list = app.add_subcommand("list", "List the images, with each one's family and what it serves to the host");
    // The option is declared on the program and on both subcommands, all writing the same string,
    // so it may stand before or after the subcommand's name.
    list->add_option("--images", imageDir, "Folder of the host images (fw_*.so)");

    auto* run = app.add_subcommand("run", "Run an image, optionally driven by a host script");
    std::string image;
    std::string scriptPath;
    std::string time;
    std::string spi;
    std::string vcdSignals;
    runner::SessionOptions options;
    bool quietSpi = false;
    bool quietPins = false;
    run->add_option("image", image, "Image name (a host image, e.g. fw_gui_ramp) or an ARM ELF file to run on the core")
        ->required();
    run->add_option("script", scriptPath, "Host script file, or - for an interactive session on standard input");
    run->add_option("-t,--time", time,
                    "Virtual time to run after the script (e.g. 100ms, 2s); default 1s without a script");
    run->add_option("--images", imageDir, "Folder of the host images (fw_*.so)");
    run->add_option("--vcd", options.vcdPath, "Write a waveform (VCD) to this file as the run goes");
    run->add_option("--vcd-signals", vcdSignals,
                    "Signals of the waveform, comma-separated (default all: GD_IN1,GD_IN2,PWM1,PWM2,SCLK,SDI,SDO,nSCS,"
                    "nSleep,DRVOFF,ramp_tick)");
    run->add_option("--spi", spi,
                    "SPI trace: all (every frame), none, or REG,... (only those registers); by default repeated frames "
                    "print once with their count");
    run->add_flag("--quiet-spi", quietSpi, "Same as --spi none");
    run->add_flag("--quiet-pins", quietPins, "Do not print pin changes");
    std::string gdbPort;
    std::string realtime;
    runner::LiveOptions live;
    // Taken as text so that the strict digit check below decides what a port is. The returned
    // pointer serves twice: the next two flags require this option through it, and it later tells
    // whether the option was given.
    auto* gdb =
        run->add_option("--gdb", gdbPort, "Serve a GDB client on 127.0.0.1:PORT (ELF images; 0: any free port)");
    run->add_flag("--gdb-no-wait", live.gdbNoWait, "Run at once instead of waiting halted for the GDB client")
        ->needs(gdb);
    run->add_flag("--exit-on-detach", live.exitOnDetach, "End the run when the GDB client detaches or leaves")
        ->needs(gdb);
    // The value may be left out: a bare --realtime leaves the string empty, which is read as
    // factor 1 further down.
    auto* realtimeOption =
        run->add_option("--realtime", realtime,
                        "Pace virtual time to the wall clock by FACTOR (default 1; 0.1: ten times slower)")
            ->expected(0, 1);
    run->footer(runner::scriptLanguageHelp());

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help or the error. It returns 0 for a help request, and its other
        // codes are all mapped to the bad input status.
        return app.exit(e) == 0 ? kOk : kBadInput;
    }

    if (list->parsed()) {
        const auto names = listImages(imageDir);
        if (names.empty()) {
            std::cerr << "korvan-board: no images in " << runner::oneLine(imageDir) << "\n";
            return kBadInput;
        }
        for (const auto& n : names) {
            runner::ImageInfo info;
            if (runner::imageInfo(n, info)) {
                // Pads the name to 30 columns: fw_gui_ramp has 11 characters and gets 19 spaces. A
                // name of 30 or more still gets one, so it does not run into the family.
                std::cout << n << std::string(n.size() < 30 ? 30 - n.size() : 1, ' ') << info.family << ": "
                          << info.serves << "\n";
            } else {
                // An image the catalogue does not know can still be run, so it is listed by name
                // alone.
                std::cout << n << "\n";
            }
        }
        return checkOutput(kOk);
    }

    try {
        // An option given an empty value names nothing: refused rather than taken as left out.
        if (run->count("--vcd") > 0 && options.vcdPath.empty()) throw runner::ScriptError("--vcd: no file named");
        if (run->count("--time") > 0 && time.empty()) throw runner::ScriptError("--time: no duration given");
        if (run->count("--spi") > 0) parseSpiOption(spi, options);
        // Applied after --spi, so --quiet-spi wins when both are given.
        if (quietSpi) options.spi = runner::SpiTrace::Mode::None;
        if (run->count("--vcd-signals") > 0) {
            // Signals without a waveform file would have no effect, so the pair is required.
            if (options.vcdPath.empty()) throw runner::ScriptError("--vcd-signals needs --vcd FILE");
            parseVcdSignals(vcdSignals, options);
        }
    } catch (const runner::ScriptError& e) {
        std::cerr << "korvan-board: " << runner::oneLine(e.what()) << "\n";
        return kBadInput;
    }
    options.tracePins = !quietPins;
    if (*gdb) {
        // Decimal digits only: an empty value, a sign or a prefix names no port.
        int port = 0;
        const char* end = gdbPort.data() + gdbPort.size();
        // from_chars alone would accept a minus sign and stop quietly at the first non-digit,
        // reading "80x" as 80. With digits assured, it still reports a number too large for int,
        // and the last test refuses 65536 and up.
        const bool digits = !gdbPort.empty() && gdbPort.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::from_chars(gdbPort.data(), end, port).ec != std::errc{} || port > 65535) {
            std::cerr << "korvan-board: --gdb: no TCP port '" << gdbPort << "' (0 to 65535)\n";
            return kBadInput;
        }
        live.gdbPort = port;
    }
    if (*realtimeOption) {
        char* end = nullptr;
        const double factor = realtime.empty() ? 1.0 : std::strtod(realtime.c_str(), &end);
        // Refuses text without a number, trailing characters ("0.5x"), zero, negatives and
        // infinity. Writing !(factor > 0) instead of factor <= 0 also catches NaN, for which every
        // such comparison is false. `end` is set only when strtod ran, hence the test for an empty
        // string first.
        if (!realtime.empty() && (end == realtime.c_str() || *end != '\0' || !(factor > 0) || !std::isfinite(factor))) {
            std::cerr << "korvan-board: --realtime: the factor must be a positive number, not '"
                      << runner::printable(realtime) << "'\n";
            return kBadInput;
        }
        live.realtime = factor;
    }
    return runImage(imageDir, image, scriptPath, time, options, live);
}
