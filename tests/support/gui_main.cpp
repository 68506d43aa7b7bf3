// main() for window and page tests: a QApplication ready for QtWebEngine, and GoogleTest.
#include "isolation.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// CTest ends a test that outlives its time limit without a word of where it was. A little
// before that limit (V5_TEST_STACKS_AFTER_S, which the test's CMake sets), the stacks of all
// its threads go to standard error, through gdb where there is one. The thread only sleeps
// until then and uses nothing that the test owns; it ends with the process.
void show_stacks_if_still_running()
{
    const char *after = std::getenv("V5_TEST_STACKS_AFTER_S");
    const int seconds = after ? std::atoi(after) : 0;
    if (seconds <= 0)
        return;
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "\n[watchdog] still running after %d s; the stacks of its threads follow\n", seconds);
        std::fflush(nullptr);
        const std::string gdb =
            "gdb -batch -nx -p " + std::to_string(::getpid()) + " -ex 'thread apply all bt 40' 1>&2 2>/dev/null";
        if (std::system(gdb.c_str()) != 0)
            std::fprintf(stderr, "[watchdog] gdb could not show them\n");
    }).detach();
}

} // namespace

int main(int argc, char **argv)
{
    testenv::isolate_as_asked(); // before any thread starts
    ::testing::InitGoogleTest(&argc, argv);
    // Listing tests must not need a display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    show_stacks_if_still_running();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
