// A firmware image loaded onto the virtual board, as a debugger loads it onto the real one.
//
// Each host image is a shared object. Loading maps a fresh copy (all RAM zero), finds the
// host-visible symbols by name, attaches the image's platform backend to the board and installs
// the handlers of its vector table. The image's `main` runs on a thread of its own that hands
// control back and forth with the host side, so only one of them ever runs: the firmware runs
// until its time budget or a host condition stops it at an access point, then the host reads and
// writes RAM, then the firmware goes on. Unloading unwinds `main` out of its endless loop.
#pragma once

#include "vboard/firmware.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vboard {

class Image : public Firmware {
public:
    // Loads the shared object at `path` onto `board` (throws ImageError).
    Image(const std::string& path, Board& board);
    ~Image() override;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Address of a symbol of the image, or nullptr when the image has none of that name.
    void* symbol(const std::string& name) const override;
    // Size in bytes of a data symbol (from the image's symbol table), 0 when unknown.
    std::size_t symbolSize(const std::string& name) const override;

    bool runUntil(const std::function<bool()>& condition, Cycles limit) override;

    bool started() const { return thread_.joinable(); }
    // True once `main` has returned or left with an error.
    bool finished() const override { return finished_; }
    const std::string& failure() const override { return failure_; }

private:
    void firmwareThread();
    void handOffToHost();  // called on the firmware thread at a stop point
    void resumeFirmware(); // called on the host thread

    Board& board_;
    std::string path_;
    std::string copyPath_;
    void* handle_ = nullptr;
    int (*main_)() = nullptr;

    const std::function<bool()>* condition_ = nullptr;
    bool conditionMet_ = false;

    std::mutex mutex_;
    std::condition_variable cv_;
    bool firmwareTurn_ = false;
    bool stopRequested_ = false;
    bool finished_ = false;
    std::string failure_;
    std::thread thread_;
};

} // namespace vboard
