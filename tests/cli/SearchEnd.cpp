// When a one-shot search ends: after the answer window and the sweep, once no new device has
// come for the quiet period; at the latest at the limit; a fixed time only at that time.
#include "SearchEnd.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Millis = std::chrono::milliseconds;

struct Case {
    const char* what;
    long nSweep;               // -1: --timeout (fixed) of nFixed
    long nFixed;
    std::vector<long> vNew;    // when new devices came
    long nNotYet;              // not over at this time
    long nOver;                // over at this time
};

TEST(SearchEndTest, EndsWhenTheAnswersAreIn) {
    const std::vector<Case> cases = {
        {"nothing answers: the window", 0, 0, {}, 2999, 3000},
        {"all at once: the window", 0, 0, {10, 12, 13}, 2999, 3000},
        {"spread over the window: quiet after the last", 0, 0, {500, 2900}, 3899, 3900},
        {"a late one restarts the quiet period", 0, 0, {100, 3500}, 4499, 4500},
        {"devices that never stop coming: the limit", 0, 0,
         {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 10900}, 10999, 11000},
        {"a sweep: its window after its end", 5100, 0, {100}, 8099, 8100},
        {"a long sweep moves the limit", 20000, 0,
         {21000, 22000, 23000, 23500}, 23999, 24000},
        {"--timeout: its time, however quiet", -1, 7000, {}, 6999, 7000},
        {"--timeout 0", -1, 0, {}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchEnd end = c.nSweep < 0 ? SearchEnd::Fixed(Millis(c.nFixed))
                                     : SearchEnd(Millis(c.nSweep));
        for (long n : c.vNew)
            end.NewDevice(Millis(n));
        if (c.nNotYet >= 0) {
            EXPECT_FALSE(end.Done(Millis(c.nNotYet)));
        }
        EXPECT_TRUE(end.Done(Millis(c.nOver)));
        EXPECT_GE(end.Latest(), Millis(c.nOver));
    }
}

} // namespace
