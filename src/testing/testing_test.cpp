/*
 * Tests the status expectations and the temporary-file helpers. GoogleTest's spi macros catch the
 * failures that the expectations raise on purpose, so their text can be checked without failing
 * the run.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/files_testing.hpp"
#include "testing/status_testing.hpp"

namespace tarvo::testing {
namespace {

Status failing() {
  return Fail(Wrap("open store", Join({Wrap("read index", Error("permission denied")), Error("disk full")})));
}
Result<int> working() { return 7; }

TEST(TestingStatus, PassesOnValues) {
  EXPECT_OK(working());
  ASSERT_OK(Status{});
}

TEST(TestingStatus, FailureShowsTheWholeChain) {
  // Join separates messages with a line break, and each wrapper repeats its cause's message, hence
  // the unindented second lines.
  EXPECT_EQ(describeChain(failing().error()),
            "open store: read index: permission denied\ndisk full\n"
            "  caused by: read index: permission denied\ndisk full\n"
            "    joined: read index: permission denied\n"
            "      caused by: permission denied\n"
            "    joined: disk full\n");
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(failing()), "failing() failed:\nopen store:");
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(failing()), "      caused by: permission denied\n");
  EXPECT_FATAL_FAILURE(ASSERT_OK(failing()), "    joined: disk full");
}

TEST(TestingFiles, TempDirHoldsFilesAndGoesAway) {
  // Declared outside the block so the path is still known after dir is destroyed.
  std::string kept;
  {
    TempDir dir;
    kept = dir.path();
    ASSERT_TRUE(std::filesystem::is_directory(kept));
    // The explicit length 3 keeps the NUL byte, which would otherwise end the string.
    writeFile(dir.file("a/b/c.txt"), std::string("x\0y", 3));
    EXPECT_EQ(readFile(dir.file("a/b/c.txt")), std::string("x\0y", 3));
    ::chmod(dir.file("a").c_str(), 0500);  // removed even when read-only
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_NONFATAL_FAILURE(readFile(kept + "/missing"), "cannot read");
}

}  // namespace
}  // namespace tarvo::testing
