// main() for tests without windows: a QCoreApplication and GoogleTest.
#include "isolation.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testenv::isolate_as_asked(); // before any thread starts
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
