// The scratch folder of a run: made in $TMPDIR, one a program, removed with all it holds.
#include "platform/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

TEST(Scratch, MadeInTmpdirAndRemovedWithEverythingInIt) {
    temp_dir tmp;
    const char* before = getenv("TMPDIR");
    const std::string kept = before ? before : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);
    const std::string folder = scratch_folder_make("scratch_test");
    if (before)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), std::filesystem::path(tmp.path));
    EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("scratch_test.", 0), 0u);
    EXPECT_EQ(scratch_folder_make("other"), folder);

    // More entries than one listing of a folder returns, folders within folders, a link that
    // must go without what it points to.
    for (int k = 0; k < 300; k++)
        write_file(folder + "/file-with-a-longer-name-" + std::to_string(k), "x");
    write_file(folder + "/a/b/c/d/deep", "x");
    write_file(tmp.path + "/outside", "x");
    std::filesystem::create_symlink(tmp.path, folder + "/a/link");
    scratch_folder_remove();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(tmp.path + "/outside"));
    scratch_folder_remove();  // nothing there: nothing done
}
