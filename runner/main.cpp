// korvan-board: runs a firmware image on the virtual evaluation board and plays the host
// program's part through the debug link, from a host script.
#include "runner/script.h"
#include "runner/session.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

enum Exit : int { kOk = 0, kRunFailed = 1, kBadInput = 2 };

fs::path defaultImageDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("images") : exe.parent_path().parent_path() / "images";
}

std::vector<std::string> listImages(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string f = e.path().filename().string();
        if (f.rfind("fw_", 0) == 0 && e.path().extension() == ".so") names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Only memory exhaustion while the options are set up can leave main as an exception.
int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape)
    CLI::App app{"Runs a KORVAN firmware image on the virtual evaluation board"};
    app.require_subcommand(1);
    std::string imageDir = defaultImageDir().string();
    app.add_option("--images", imageDir, "Folder of the host images (fw_*.so)");

    auto* list = app.add_subcommand("list", "List the images");

    auto* run = app.add_subcommand("run", "Run an image, optionally driven by a host script");
    std::string image;
    std::string scriptPath;
    std::string time;
    runner::SessionOptions options;
    bool quietSpi = false;
    bool quietPins = false;
    run->add_option("image", image, "Image name, e.g. fw_gui_ramp")->required();
    run->add_option("script", scriptPath, "Host script file, or - for standard input");
    run->add_option("-t,--time", time, "Virtual time to run after the script (e.g. 100ms, 2s); default 1s without a script");
    run->add_option("--vcd", options.vcdPath, "Write a waveform (VCD) to this file");
    run->add_flag("--quiet-spi", quietSpi, "Do not print the SPI traffic");
    run->add_flag("--quiet-pins", quietPins, "Do not print pin changes");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kOk : kBadInput;
    }

    if (list->parsed()) {
        const auto names = listImages(imageDir);
        if (names.empty()) {
            std::cerr << "korvan-board: no images in " << imageDir << "\n";
            return kBadInput;
        }
        for (const auto& n : names) std::cout << n << "\n";
        return kOk;
    }

    options.traceSpi = !quietSpi;
    options.tracePins = !quietPins;
    const fs::path imagePath = fs::path(imageDir) / (image + ".so");
    const auto known = listImages(imageDir);
    if (std::find(known.begin(), known.end(), image) == known.end()) {
        std::cerr << "korvan-board: unknown image '" << image << "' (korvan-board list shows the images in " << imageDir
                  << ")\n";
        return kBadInput;
    }

    try {
        vboard::Cycles after = 0;
        if (!time.empty()) after = runner::parseDuration(time, "--time");
        else if (scriptPath.empty()) after = vboard::kCpuHz;

        // A script file is read and checked whole before anything runs.
        std::vector<runner::Command> commands;
        const bool interactive = scriptPath == "-";
        if (!scriptPath.empty() && !interactive) {
            std::ifstream in(scriptPath);
            if (!in) {
                std::cerr << "korvan-board: cannot read host script " << scriptPath << "\n";
                return kBadInput;
            }
            std::stringstream text;
            text << in.rdbuf();
            commands = runner::parseScript(text.str(), scriptPath);
        }

        runner::Session session(imagePath.string(), image, options, std::cout);
        for (const auto& c : commands) session.check(c, scriptPath + ":" + std::to_string(c.line));
        session.announce();
        try {
            for (const auto& c : commands) session.execute(c, scriptPath + ":" + std::to_string(c.line));
            if (interactive) {
                int n = 0;
                for (std::string line; std::getline(std::cin, line);) {
                    ++n;
                    const std::string where = "stdin:" + std::to_string(n);
                    runner::Command c;
                    if (!runner::parseLine(line, n, where, c)) continue;
                    session.check(c, where);
                    session.execute(c, where);
                }
            }
            if (after > 0) session.runFor(after);
        } catch (const runner::RunFailure& e) {
            std::cout.flush();
            std::cerr << "korvan-board: " << e.what() << "\n";
            session.printSummary();
            return kRunFailed;
        }
        session.printSummary();
    } catch (const runner::ScriptError& e) {
        std::cerr << "korvan-board: " << e.what() << "\n";
        return kBadInput;
    } catch (const std::exception& e) {
        std::cerr << "korvan-board: " << e.what() << "\n";
        return kRunFailed;
    }
    return kOk;
}
