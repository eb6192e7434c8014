// A wire of the board: one microcontroller pad or an internal peripheral signal.
//
// A net has two drivers: the microcontroller side (a pad driver or a peripheral output) and the
// board side (the IC or a test). The microcontroller side wins unless it floats; a net that no
// one drives reads its pull level. Listeners hear every change of the resolved level.
#pragma once

#include "vboard/time.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vboard {

enum class Level : uint8_t { Low, High, Floating };

class Net {
public:
    using Listener = std::function<void(Cycles, Level)>;

    explicit Net(std::string name = {}) : name_(std::move(name)) {}
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    const std::string& name() const { return name_; }
    Level level() const { return level_; }
    bool high() const { return level_ == Level::High; }

    void driveInternal(Cycles t, Level l) {
        internal_ = l;
        resolve(t);
    }
    void driveExternal(Cycles t, Level l) {
        external_ = l;
        resolve(t);
    }
    void setPull(Cycles t, Level l) {
        pull_ = l;
        resolve(t);
    }
    Level internal() const { return internal_; }
    Level external() const { return external_; }

    void listen(Listener listener) { listeners_.push_back(std::move(listener)); }

private:
    void resolve(Cycles t) {
        const Level l = internal_ != Level::Floating ? internal_ : external_ != Level::Floating ? external_ : pull_;
        if (l == level_) return;
        level_ = l;
        for (auto& listener : listeners_) listener(t, l);
    }

    std::string name_;
    Level internal_ = Level::Floating;
    Level external_ = Level::Floating;
    Level pull_ = Level::Floating;
    Level level_ = Level::Floating;
    std::vector<Listener> listeners_;
};

} // namespace vboard
