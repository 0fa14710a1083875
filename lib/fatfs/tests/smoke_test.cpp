/*
 * Formats a small volume, mounts it, then writes a file and reads it back under an upper-case
 * name.
 */
#include <gtest/gtest.h>
#include "lib/fatfs/tests/ramdisk.h"
TEST(Smoke, MkfsMountWriteRead) {
    Volume v(8192);
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, FM_ANY));
    ASSERT_EQ(FR_OK, f_mount(&v.fs));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "hello.txt", "hi there"));
    EXPECT_EQ("hi there", test_read_file(&v.fs, "HELLO.TXT"));
}
