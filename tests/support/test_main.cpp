// main() of every test executable that uses the shared helpers: the real
// environment is settled here, before any thread starts; from then on tests
// change only the program's overrides (support/sandbox.h).
#include <gtest/gtest.h>

#include "support/sandbox.h"

int main(int argc, char** argv) {
    tavrin::test::prepare_process_environment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
