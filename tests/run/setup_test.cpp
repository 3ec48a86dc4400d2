/*
 * Checks three setup helpers: buffer sizing from a duration, backup file naming and the free space
 * lookup.
 */
#include <gtest/gtest.h>

#include "run/setup.h"

TEST(Setup, DurationToBytesIsThePowerOfTwoThatLastsLongEnough)
{
    // Units are tenths of a second: 176400 bytes a second for 10 units needs 176400 bytes, rounded
    // up to 262144.
    struct Case { uint32_t bps; int units; uint32_t want; } cases[] = {
        {176400, 10, 262144}, {176400, 20, 524288}, {176400, 1, 32768}, {176400, 50, 1048576},
        {8000, 1, 1024}, {1, 1, 1},
    };
    for (auto& k : cases)
        EXPECT_EQ(duration_to_bytes(k.bps, k.units), k.want) << k.bps << " " << k.units;
}

TEST(Setup, BackupNameReplacesTheExtensionOfTheFileName)
{
    // Only a dot after the last slash starts an extension, so .hidden becomes .bkp.
    struct Case { const char* in; const char* want; } cases[] = {
        {"a.wav", "a.bkp"}, {"dir/a.b.wav", "dir/a.b.bkp"}, {"dir.x/noext", "dir.x/noext.bkp"},
        {"/abs/path/x.wav", "/abs/path/x.bkp"}, {".hidden", ".bkp"},
    };
    for (auto& k : cases)
        EXPECT_EQ(backup_name(k.in), k.want) << k.in;
}

TEST(Setup, FreeSpaceOfAMissingFolderIsZero)
{
    EXPECT_EQ(get_free_space("/no/such/folder/out.wav"), 0u);
    EXPECT_GT(get_free_space("out.wav"), 0u);
}
