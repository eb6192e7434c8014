// A wire of the board: one microcontroller pad or an internal peripheral signal.
//
// A net has two drivers: the microcontroller side (a pad driver or a peripheral output) and the
// board side (the IC or a test). The microcontroller side wins unless it floats; a net that no
// one drives reads its pull level. Listeners hear every change of the resolved level, in the
// order in which they started listening. A net may also route its level to other nets'
// microcontroller side and feed it to other nets' board side (the pin multiplexer's wiring):
// routed and fed nets follow a change before the listeners hear it.
#pragma once

#include "vboard/time.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vboard {

enum class Level : uint8_t { Low, High, Floating };

class Net {
public:
    using Listener = std::function<void(Cycles, Level)>;
    // The models' own listeners: a plain function and its context, called without the
    // indirection of a std::function (a net carries every SPI clock edge).
    using Hook = void (*)(void* context, Cycles, Level);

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
    // The level the net would have with `external` on its board side (and nothing else changed).
    Level levelWith(Level external) const {
        return internal_ != Level::Floating ? internal_ : external != Level::Floating ? external : pull_;
    }
    // The level `follower` would have with `external` on this net's board side: through this
    // net's feed when it feeds `follower`, else the level it has (for a follower that depends on
    // this net in no other way).
    Level levelThrough(Level external, const Net& follower) const {
        if (&follower == this) return levelWith(external);
        for (const Feed& f : feeds_) {
            if (f.to == &follower) {
                const Level l = levelWith(external);
                return follower.levelWith(f.inverted ? inverted(l) : l);
            }
        }
        return follower.level();
    }
    // Both at once: what `follower` shows with Low and with High on this net's board side.
    std::array<Level, 2> levelsThrough(const Net& follower) const {
        const Level low = levelWith(Level::Low);
        const Level high = levelWith(Level::High);
        if (&follower == this) return {low, high};
        for (const Feed& f : feeds_) {
            if (f.to == &follower) {
                return f.inverted ? std::array{follower.levelWith(inverted(low)), follower.levelWith(inverted(high))}
                                  : std::array{follower.levelWith(low), follower.levelWith(high)};
            }
        }
        return {follower.level(), follower.level()};
    }
    static Level inverted(Level l) { return l == Level::High ? Level::Low : l == Level::Low ? Level::High : l; }

    void listen(Listener listener) {
        functions_.push_back(std::make_unique<Listener>(std::move(listener)));
        listen(&callFunction, functions_.back().get());
    }
    void listen(Hook hook, void* context) {
        if (watch_ != nullptr) watch_(watchContext_);
        hooks_.push_back({hook, context});
        refollow();
        ++wiringChanges_;
    }

    // What follows the net, for a model that takes a shortcut while nothing but its own wiring
    // does (the SPI's byte-level exchange).
    size_t listenerCount() const { return hooks_.size(); }
    bool listensWith(Hook hook, const void* context) const {
        return std::any_of(hooks_.begin(), hooks_.end(),
                           [&](const Entry& e) { return e.hook == hook && e.context == context; });
    }
    const std::vector<Net*>& routes() const { return routes_; }
    // Listeners started and routes changed on any net so far, for a model that keeps what it
    // found out about the wiring until then.
    static uint64_t wiringChanges() { return wiringChanges_; }
    // Called before a listener starts (one watcher a net), so that such a model can first bring
    // the net up to date.
    void watchListeners(void (*watch)(void* context), void* context) {
        watch_ = watch;
        watchContext_ = context;
    }

    // Feeding (the pin multiplexer's path from a pad to a peripheral input): `to`'s board side
    // follows this net's level, inverted if asked, set after the routes and before this net's
    // listeners hear the change. Setting a feed drives nothing: the caller brings `to` up to date.
    void feed(Net& to, bool inverted) {
        for (Feed& f : feeds_) {
            if (f.to == &to) {
                f.inverted = inverted;
                refollow();
                return;
            }
        }
        feeds_.push_back({&to, inverted});
        refollow();
        ++wiringChanges_;
    }
    void unfeed(Net& to) {
        const auto end = std::remove_if(feeds_.begin(), feeds_.end(), [&](const Feed& f) { return f.to == &to; });
        if (end == feeds_.end()) return;
        feeds_.erase(end, feeds_.end());
        refollow();
        ++wiringChanges_;
    }
    size_t feedCount() const { return feeds_.size(); }
    bool feeds(const Net& to) const {
        return std::any_of(feeds_.begin(), feeds_.end(), [&](const Feed& f) { return f.to == &to; });
    }

    // Routing (the pin multiplexer's): `to`'s microcontroller side follows this net's level,
    // set before this net's listeners hear the change.
    void route(Net& to) {
        if (std::find(routes_.begin(), routes_.end(), &to) == routes_.end()) {
            routes_.push_back(&to);
            refollow();
            ++wiringChanges_;
        }
    }
    void unroute(Net& to) {
        const auto end = std::remove(routes_.begin(), routes_.end(), &to);
        if (end == routes_.end()) return;
        routes_.erase(end, routes_.end());
        refollow();
        ++wiringChanges_;
    }

private:
    struct Entry {
        Hook hook;
        void* context;
    };
    struct Feed {
        Net* to;
        bool inverted;
    };
    static void callFunction(void* f, Cycles t, Level l) { (*static_cast<Listener*>(f))(t, l); }
    // What follows the net, for the dispatch of a change: most nets have one follower (a pad
    // routed from a peripheral output, a pad fed to an input, a model listening), called
    // without a walk over the lists.
    enum class Followers : uint8_t { None, Route, Feed, InvertedFeed, Hook, Many };
    void refollow() {
        const size_t n = routes_.size() + feeds_.size() + hooks_.size();
        if (n == 0) {
            followers_ = Followers::None;
        } else if (n > 1) {
            followers_ = Followers::Many;
        } else if (!routes_.empty()) {
            followers_ = Followers::Route;
            sole_ = {nullptr, routes_[0]};
        } else if (!feeds_.empty()) {
            followers_ = feeds_[0].inverted ? Followers::InvertedFeed : Followers::Feed;
            sole_ = {nullptr, feeds_[0].to};
        } else {
            followers_ = Followers::Hook;
            sole_ = hooks_[0];
        }
    }

    // Inline: most drives change nothing (the same level again, or a side that does not win).
    void resolve(Cycles t) {
        const Level l = levelWith(external_);
        if (l == level_) return;
        level_ = l;
        if (followers_ != Followers::None) changed(t, l);
    }
    [[gnu::noinline]] void changed(Cycles t, Level l) {
        switch (followers_) {
        case Followers::None: return;
        case Followers::Route: static_cast<Net*>(sole_.context)->driveInternal(t, l); return;
        case Followers::Feed: static_cast<Net*>(sole_.context)->driveExternal(t, l); return;
        case Followers::InvertedFeed: static_cast<Net*>(sole_.context)->driveExternal(t, inverted(l)); return;
        case Followers::Hook: sole_.hook(sole_.context, t, l); return;
        case Followers::Many: notify(t, l); return;
        }
    }
    // Out of line, so that the dispatch above needs no saved registers.
    [[gnu::noinline]] void notify(Cycles t, Level l) {
        for (size_t i = 0; i < routes_.size(); ++i) routes_[i]->driveInternal(t, l);
        for (size_t i = 0; i < feeds_.size(); ++i) feeds_[i].to->driveExternal(t, feeds_[i].inverted ? inverted(l) : l);
        // By index: a listener that starts another one (which hears the next change) must not
        // invalidate the loop.
        const size_t n = hooks_.size();
        for (size_t i = 0; i < n; ++i) hooks_[i].hook(hooks_[i].context, t, l);
    }

    std::string name_;
    Level internal_ = Level::Floating;
    Level external_ = Level::Floating;
    Level pull_ = Level::Floating;
    Level level_ = Level::Floating;
    Followers followers_ = Followers::None;
    Entry sole_{}; // the one follower: a listener, or the routed or fed net as its context
    std::vector<Net*> routes_;
    std::vector<Feed> feeds_;
    std::vector<Entry> hooks_;
    std::vector<std::unique_ptr<Listener>> functions_;
    inline static uint64_t wiringChanges_ = 0;
    void (*watch_)(void*) = nullptr;
    void* watchContext_ = nullptr;
};

} // namespace vboard
