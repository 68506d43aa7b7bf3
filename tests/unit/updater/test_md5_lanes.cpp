// MD5 of many messages side by side, against MD5 one message at a time: every lane width this
// processor runs, message lengths around the block and padding edges, batches that do not fill
// the lanes, and lanes whose messages end blocks apart. Built a second time with
// V5_MD5_PORTABLE (test_md5_portable), as md5_lanes.cpp is for compilers without GCC's vector
// types (MSVC): the same cases through the plain one-at-a-time path.
#include "update/md5.h"
#include "update/md5_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#ifdef V5_MD5_PORTABLE
#define MD5_LANES Md5LanesPortable
#else
#define MD5_LANES Md5Lanes
#endif

using updater::Md5;
using updater::Md5Lanes;

namespace {

Md5::Digest one(std::string_view m)
{
    Md5 md5;
    md5.begin();
    md5.add(m.data(), m.size());
    return md5.finish();
}

std::string bytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen());
    return s;
}

std::vector<Md5Lanes> lanes_here()
{
    std::vector<Md5Lanes> all;
    for (Md5Lanes l : {Md5Lanes::one_by_one, Md5Lanes::sse2, Md5Lanes::avx2, Md5Lanes::avx512})
        if (updater::md5_lanes_run(l))
            all.push_back(l);
    return all;
}

// Hashes `messages` with every lane width here; each digest must be the one-at-a-time one.
void expect_same(const std::vector<std::string> &messages, const char *what)
{
    std::vector<std::string_view> views(messages.begin(), messages.end());
    for (Md5Lanes l : lanes_here()) {
        std::vector<Md5::Digest> got(messages.size());
        updater::md5_many(views.data(), views.size(), got.data(), l);
        for (std::size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ(Md5::hex(got[i]), Md5::hex(one(messages[i])))
                << what << ": message " << i << " of " << messages[i].size() << " bytes, " << static_cast<int>(l)
                << " lanes";
    }
}

} // namespace

TEST(MD5_LANES, KnownDigestsOfTheStandardsExamples)
{
    const std::vector<std::string> m = {
        "",
        "a",
        "abc",
        "message digest",
        "abcdefghijklmnopqrstuvwxyz",
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
    const char *const want[] = {"d41d8cd98f00b204e9800998ecf8427e", "0cc175b9c0f1b6a831c399e269772661",
                                "900150983cd24fb0d6963f7d28e17f72", "f96b697d7cb7938d525a2f31aaf161d0",
                                "c3fcd3d76192e4007dfb496cca67e13b", "57edf4a22be3c955ac49da2e2107b67a"};
    std::vector<std::string_view> views(m.begin(), m.end());
    for (Md5Lanes l : lanes_here()) {
        std::vector<Md5::Digest> got(m.size());
        updater::md5_many(views.data(), views.size(), got.data(), l);
        for (std::size_t i = 0; i < m.size(); ++i)
            EXPECT_EQ(Md5::hex(got[i]).toStdString(), want[i])
                << '"' << m[i] << "\", " << static_cast<int>(l) << " lanes";
    }
}

TEST(MD5_LANES, EveryLengthAroundTheBlockAndPaddingEdgesInOneBatch)
{
    // 55 and 56 bytes: the last whose length fits in the same block, the first that needs
    // another; 64 and 128: whole blocks only.
    std::vector<std::string> m;
    for (std::size_t n : {0, 1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 4095, 4096, 4097, 65535, 65536})
        m.push_back(bytes(n, static_cast<std::uint32_t>(n)));
    expect_same(m, "lengths at the edges");
}

TEST(MD5_LANES, BatchesOfEverySizeUpToSeveralWidthsOfLanes)
{
    // Full batches, a last batch with idle lanes, and a single message.
    for (std::size_t count : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 50}) {
        std::vector<std::string> m;
        for (std::size_t i = 0; i < count; ++i)
            m.push_back(bytes(4096, static_cast<std::uint32_t>(1000 + i)));
        expect_same(m, ("a batch of " + std::to_string(count)).c_str());
    }
}

TEST(MD5_LANES, LanesWhoseMessagesEndBlocksApartKeepTheirOwnDigests)
{
    // One long message among short ones: the short lanes finish many blocks before it and
    // must not take in what the others go on with. Lengths random, seeded.
    std::mt19937 gen(7);
    std::uniform_int_distribution<std::size_t> len(0, 3000);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> m;
        const std::size_t count = 1 + static_cast<std::size_t>(round) % 17;
        for (std::size_t i = 0; i < count; ++i)
            m.push_back(bytes(i == count / 2 ? 65536 : len(gen), static_cast<std::uint32_t>(round * 100 + i)));
        expect_same(m, ("mixed lengths, round " + std::to_string(round)).c_str());
    }
}

TEST(MD5_LANES, TheWidestHereIsUsedByDefaultAndWidthsThatDoNotRunAreRefused)
{
    EXPECT_TRUE(updater::md5_lanes_run(updater::md5_lanes()));
    const std::vector<std::string> m = {bytes(100, 1), bytes(5000, 2), bytes(0, 3)};
    std::vector<std::string_view> views(m.begin(), m.end());
    std::vector<Md5::Digest> got(m.size());
    updater::md5_many(views.data(), views.size(), got.data());
    for (std::size_t i = 0; i < m.size(); ++i)
        EXPECT_EQ(Md5::hex(got[i]), Md5::hex(one(m[i])));
    for (Md5Lanes l : {Md5Lanes::sse2, Md5Lanes::avx2, Md5Lanes::avx512}) {
        if (!updater::md5_lanes_run(l)) {
            EXPECT_THROW(updater::md5_many(views.data(), views.size(), got.data(), l), std::invalid_argument);
        }
    }
#ifdef V5_MD5_PORTABLE
    // This build's md5_lanes.cpp is the portable one, not the library's.
    EXPECT_EQ(updater::md5_lanes(), Md5Lanes::one_by_one);
    for (Md5Lanes l : {Md5Lanes::sse2, Md5Lanes::avx2, Md5Lanes::avx512})
        EXPECT_FALSE(updater::md5_lanes_run(l)) << static_cast<int>(l) << " lanes";
#endif
    // Nothing to hash is nothing done.
    updater::md5_many(nullptr, 0, nullptr);
}
