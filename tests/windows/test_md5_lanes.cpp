// MD5 side by side as the Windows build compiles it: the wide lanes keep their vectors on a
// stack that Windows aligns to 16 bytes only. Each width this processor runs must give the
// standard's digests, and the digests of one message at a time for many lengths at once.
#include "update/md5_lanes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using updater::Md5Digest;
using updater::Md5Lanes;

namespace {

std::string hex(const Md5Digest &d)
{
    std::string s;
    char two[3];
    for (unsigned char b : d) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

std::vector<Md5Digest> hash(const std::vector<std::string> &m, Md5Lanes lanes)
{
    std::vector<std::string_view> views(m.begin(), m.end());
    std::vector<Md5Digest> out(m.size());
    updater::md5_many(views.data(), views.size(), out.data(), lanes);
    return out;
}

} // namespace

TEST(Md5LanesWindows, EveryWidthGivesTheStandardsDigestsAndAgreesWithOneAtATime)
{
    const std::vector<std::string> known = {
        "", "abc", "message digest",
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
    const char *const want[] = {"d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72",
                                "f96b697d7cb7938d525a2f31aaf161d0", "57edf4a22be3c955ac49da2e2107b67a"};
    std::mt19937 gen(11);
    std::vector<std::string> mixed;
    for (int i = 0; i < 40; ++i) {
        std::string s(i == 20 ? 65536 : gen() % 5000, '\0');
        for (char &c : s)
            c = static_cast<char>(gen());
        mixed.push_back(s);
    }
    const std::vector<Md5Digest> reference = hash(mixed, Md5Lanes::one_by_one);
    int ran = 0;
    for (Md5Lanes l : {Md5Lanes::one_by_one, Md5Lanes::sse2, Md5Lanes::avx2, Md5Lanes::avx512}) {
        if (!updater::md5_lanes_run(l))
            continue;
        ++ran;
        const std::vector<Md5Digest> got = hash(known, l);
        for (std::size_t i = 0; i < known.size(); ++i)
            EXPECT_EQ(hex(got[i]), want[i]) << static_cast<int>(l) << " lanes, \"" << known[i] << '"';
        EXPECT_EQ(hash(mixed, l), reference) << static_cast<int>(l) << " lanes";
    }
    EXPECT_GE(ran, 2); // one at a time and SSE2 run on every x86-64 processor
    std::printf("widest MD5 lanes here: %d\n", static_cast<int>(updater::md5_lanes()));
}
