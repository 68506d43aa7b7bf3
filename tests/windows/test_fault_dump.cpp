// The fault dump: an access violation, abort() and an uncaught exception each write the
// stack to standard error, with the faulting function's frame as module+offset and the
// module's load address.
#include "platform/platform.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>

using namespace wintest;

namespace {

struct FaultCase {
    const wchar_t *kind;
    const char *header; // the first line's opening
};

class FaultDump : public ::testing::TestWithParam<FaultCase> {};

} // namespace

TEST_P(FaultDump, WritesTheStackWithTheModuleBase)
{
    const FaultCase c = GetParam();
    Child child;
    start(child, helper_path(), {L"fault", c.kind});
    ASSERT_TRUE(child.wait(15000));
    EXPECT_NE(child.exit_code(), 0u);

    unsigned long long base = 0, fn = 0;
    ASSERT_EQ(std::sscanf(child.out().c_str(), "base=%llx fn=%llx", &base, &fn), 2) << child.out();
    const std::string err = child.err();
    ASSERT_NE(err.find(c.header), std::string::npos) << err;

    // Some frame lies in the helper's crashing function: module+offset, base as loaded.
    char base_text[32];
    std::snprintf(base_text, sizeof base_text, "(base 0x%016llx)", base);
    bool in_function = false;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long pc = 0, offset = 0;
        const auto plus = line.find("v5_seam_helper.exe+0x");
        if (plus == std::string::npos || std::sscanf(line.c_str(), "  #%*d 0x%llx", &pc) != 1)
            continue;
        std::sscanf(line.c_str() + plus, "v5_seam_helper.exe+0x%llx", &offset);
        EXPECT_EQ(pc, base + offset) << line;
        EXPECT_NE(line.find(base_text), std::string::npos) << line;
        in_function = in_function || (pc >= fn && pc < fn + 256);
    }
    EXPECT_TRUE(in_function) << "no frame in the faulting function at 0x" << std::hex << fn << ":\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultDump,
                         ::testing::Values(FaultCase{L"av", "Fatal exception 0xc0000005"},
                                           FaultCase{L"abort", "Fatal signal SIGABRT"},
                                           FaultCase{L"throw",
                                                     "Fatal: std::terminate after an uncaught exception: nobody "
                                                     "catches this"}),
                         [](const auto &info) { return narrow(info.param.kind); });
