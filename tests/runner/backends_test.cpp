// Every example host script, run by the real korvan-board on the host image and on the image's
// ARM ELF on the Cortex-M0+ core: the same exit status, the same SPI frames in the same order
// (read or write, register, data, the reply's status byte and data), and the same host-visible
// results (what the script read, printed and expected). Only times may differ: the two
// backends count virtual time differently, so a loop that repeats the same frames between two
// host commands makes more or fewer passes; a run of repeats counts as one.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out;
};

Result run(const std::string& args) {
    const std::string cmd = std::string(KORVAN_BOARD) + " --images " + KORVAN_IMAGE_DIR + " " + args + " 2>&1";
    Result r;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

struct Trace {
    std::vector<std::string> frames;  // SPI lines without their times
    std::vector<std::string> results; // the host's reads, values, expectations, mirror dumps
};

// Collapses runs of a repeated frame or a repeated pair of frames (a register's read and write),
// and the first half of a pair that the end of the run cut off.
std::vector<std::string> withoutRepeats(const std::vector<std::string>& frames) {
    std::vector<std::string> out;
    for (size_t i = 0; i < frames.size(); ++i) {
        const size_t n = out.size();
        if (n >= 1 && out[n - 1] == frames[i]) continue;
        if (n >= 2 && i + 1 < frames.size() && out[n - 2] == frames[i] && out[n - 1] == frames[i + 1]) {
            ++i;
            continue;
        }
        if (n >= 2 && i + 1 == frames.size() && out[n - 2] == frames[i]) continue; // a pair cut off by the end
        out.push_back(frames[i]);
    }
    return out;
}

Trace trace(const std::string& out) {
    static const std::regex stamped(R"(^\s+[0-9]+\.[0-9]+ ms  (\S+)\s+(.*)$)");
    static const std::regex mirrorRow(R"(^\s+[0-9]+ 0x[0-9A-F]{2} \S+\s+0x[0-9A-F]{4}$)");
    Trace t;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, stamped)) {
            const std::string kind = m[1];
            if (kind == "spi")
                t.frames.push_back(m[2]);
            else if (kind == "host" || kind == "value" || kind == "ok")
                t.results.push_back(kind + " " + m[2].str());
        } else if (std::regex_match(line, mirrorRow)) {
            t.results.push_back(line);
        }
    }
    return t;
}

// The image an example is written for, from its own comment ("korvan-board run IMAGE ...").
std::string imageOf(const fs::path& example) {
    std::ifstream in(example);
    static const std::regex usage(R"(korvan-board run (fw_\w+))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, usage)) return m[1];
    }
    return {};
}

class EveryExample : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryExample, RunsTheSameOnTheHostImageAndOnTheCore) {
    const fs::path example = fs::path(KORVAN_EXAMPLES_DIR) / GetParam();
    const std::string image = imageOf(example);
    ASSERT_FALSE(image.empty()) << example << " names no image";
    const std::string elf = std::string(KORVAN_ARM_IMAGE_DIR) + "/" + image + ".elf";
    ASSERT_TRUE(fs::exists(elf)) << "build the arm preset first: " << elf;

    const Result host = run("run " + image + " " + example.string() + " --quiet-pins --spi all");
    const Result core = run("run " + elf + " " + example.string() + " --quiet-pins --spi all");
    EXPECT_EQ(host.status, 0) << host.out.substr(0, 4000);
    EXPECT_EQ(core.status, host.status) << core.out.substr(0, 4000);
    const Trace h = trace(host.out);
    const Trace c = trace(core.out);
    ASSERT_FALSE(h.frames.empty());
    EXPECT_EQ(withoutRepeats(c.frames), withoutRepeats(h.frames));
    EXPECT_EQ(c.results, h.results);
    EXPECT_NE(core.out.find("core: "), std::string::npos) << "the summary of a core run names its instructions";
}

// A firmware that ends in HardFault (an unaligned load in main) fails the run with the fault,
// where it happened and the stacked frame.
TEST(FaultingFirmware, EndsTheRunWithStatusOneAndTheFault) {
    const Result r = run("run " + std::string(KORVAN_ARM_PROBE_DIR) + "/fault_probe.elf --time 10ms");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("the firmware ended in a fault: HardFault: unaligned 4-byte load at 0x20000101"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(main); stacked frame R0="), std::string::npos) << r.out;
}

std::vector<std::string> examples() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(KORVAN_EXAMPLES_DIR)) {
        if (e.path().extension() == ".txt") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Examples, EveryExample, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             std::string n = p.param.substr(0, p.param.size() - 4);
                             for (char& ch : n) {
                                 if (ch == '-') ch = '_';
                             }
                             return n;
                         });

} // namespace
