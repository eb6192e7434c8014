// A net's listeners: every change reaches each of them once, in the order they started listening,
// the models' plain-function listeners and std::function ones alike, and a listener may start
// another one while it is being told of a change.
#include "vboard/net.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vboard::Cycles;
using vboard::Level;
using vboard::Net;

struct Heard {
    std::string who;
    Cycles t;
    Level l;
    bool operator==(const Heard&) const = default;
};

void hook(void* log, Cycles t, Level l) { static_cast<std::vector<Heard>*>(log)->push_back({"hook", t, l}); }

TEST(Net, ListenersHearEveryChangeOnceInTheOrderTheyStarted) {
    Net net("n");
    std::vector<Heard> heard;
    net.listen([&](Cycles t, Level l) { heard.push_back({"first", t, l}); });
    net.listen(&hook, &heard);
    net.listen([&](Cycles t, Level l) { heard.push_back({"last", t, l}); });
    net.setPull(1, Level::High);
    net.driveExternal(2, Level::High); // no change of the resolved level
    net.driveInternal(3, Level::Low);
    net.driveInternal(4, Level::Floating); // back to the board side
    EXPECT_EQ(heard, (std::vector<Heard>{{"first", 1, Level::High},
                                         {"hook", 1, Level::High},
                                         {"last", 1, Level::High},
                                         {"first", 3, Level::Low},
                                         {"hook", 3, Level::Low},
                                         {"last", 3, Level::Low},
                                         {"first", 4, Level::High},
                                         {"hook", 4, Level::High},
                                         {"last", 4, Level::High}}));
}

TEST(Net, AListenerStartedDuringAChangeHearsTheNextOne) {
    Net net("n");
    std::vector<Heard> heard;
    int started = 0;
    net.listen([&](Cycles t, Level l) {
        heard.push_back({"outer", t, l});
        // Enough new listeners that the list must grow while it is being walked.
        for (int i = 0; i < 40; ++i)
            net.listen([&heard, n = started++](Cycles t2, Level l2) {
                if (n == 0) heard.push_back({"inner", t2, l2});
            });
    });
    net.driveInternal(1, Level::High);
    ASSERT_EQ(heard.size(), 1u);
    net.driveInternal(2, Level::Low);
    EXPECT_EQ(heard,
              (std::vector<Heard>{{"outer", 1, Level::High}, {"outer", 2, Level::Low}, {"inner", 2, Level::Low}}));
}

// A net's followers in every mix: a routed net takes its level on the microcontroller side, a fed
// net on the board side (inverted if asked), both before the listeners hear the change, and
// neither once let go.
TEST(Net, RoutedAndFedNetsFollowBeforeTheListenersHear) {
    Net source("source");
    Net routed("routed");
    Net fed("fed");
    routed.driveExternal(0, Level::High); // loses to the routed level
    std::vector<Heard> heard;
    const auto listen = [&] {
        source.listen([&](Cycles t, Level) {
            heard.push_back({"routed", t, routed.level()});
            heard.push_back({"fed", t, fed.level()});
        });
    };
    for (const bool inverted : {false, true}) {
        SCOPED_TRACE(inverted ? "inverted feed" : "plain feed");
        source.route(routed);
        source.feed(fed, inverted);
        source.driveInternal(1, Level::Low);
        EXPECT_EQ(routed.internal(), Level::Low);
        EXPECT_EQ(fed.external(), inverted ? Level::High : Level::Low);
        EXPECT_EQ(source.levelThrough(Level::High, fed), inverted ? Level::High : Level::Low)
            << "the microcontroller side wins";
        source.unroute(routed);
        source.unfeed(fed);
        source.driveInternal(2, Level::High);
        EXPECT_EQ(routed.level(), Level::Low);
        EXPECT_EQ(fed.level(), inverted ? Level::High : Level::Low);
        source.driveInternal(3, Level::Floating);
    }
    // With a listener too: the followers have the new level when it hears the change.
    source.route(routed);
    source.feed(fed, true);
    listen();
    source.driveInternal(4, Level::High);
    EXPECT_EQ(heard, (std::vector<Heard>{{"routed", 4, Level::High}, {"fed", 4, Level::Low}}));
    EXPECT_EQ(source.levelThrough(Level::Low, fed), Level::Low);
    source.driveInternal(5, Level::Floating);
    EXPECT_EQ(source.levelThrough(Level::Low, fed), Level::High) << "the board side through the inverted feed";
    EXPECT_EQ(routed.level(), Level::High) << "a floating route leaves the board side";
}

} // namespace
