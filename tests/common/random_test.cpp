/*
 * Eight threads each fill a 64-byte string of their own, and the results must differ from one
 * another and from all zeros.
 */
#include "common/random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

TEST(RandomizeTest, FillsWholeBuffersDifferentlyFromAnyThread) {
    std::vector<std::string> draws(8, std::string(64, '\0'));
    std::vector<std::thread> threads;
    for (auto& d : draws)
        threads.emplace_back([&d] { Randomize(d.data(), 64); });
    for (auto& t : threads)
        t.join();
    // The set drops equal strings, so two matching buffers would leave fewer than eight.
    std::set<std::string> distinct(draws.begin(), draws.end());
    EXPECT_EQ(distinct.size(), draws.size());
    for (const auto& d : draws)
        EXPECT_NE(d, std::string(64, '\0'));
    Randomize(nullptr, 0);  // nothing to fill
}
