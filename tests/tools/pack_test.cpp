/*
 * Checks the archive writer, the gzip writer and the output file helper, mostly against exact
 * bytes. Gzip output is decoded by zlib through gunzip, so the check doesn't depend on the
 * writer's own code.
 */
#include "common/pack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "support/test_support.h"

namespace {
// Inflates a gzip file with zlib's own gzip wrapper, which also checks the CRC and size.
bool gunzip(const std::string& bytes, std::string* out) {
    z_stream z = {};
    // Adding 16 to the 15 window bits makes zlib accept only the gzip format.
    if (inflateInit2(&z, 16 + 15) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    char buffer[4096];
    int status;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        // Truncated input can't loop forever: once inflate can make no progress it returns
        // Z_BUF_ERROR, which ends the loop.
        status = inflate(&z, Z_NO_FLUSH);
        out->append(buffer, sizeof buffer - z.avail_out);
    } while (status == Z_OK);
    // Leftover input counts as failure, so bytes after the trailer are refused.
    bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}
}  // namespace

TEST(SafWriter, HeaderLinesThenMembersBackToBack) {
    std::string out, error;
    ASSERT_TRUE(saf_archive({{"rabbithill/desc", "Rabbit Hill\n"}, {"empty", ""}, {"a.txt", "xyz"}}, &out, &error));
    // Each header line gives size and name, and a lone dash ends the list. The empty member has a
    // line but adds no bytes to the body.
    EXPECT_EQ(out, "12 rabbithill/desc\n0 empty\n3 a.txt\n-\nRabbit Hill\nxyz");
}

TEST(SafWriter, RefusesNamesTheReaderWouldMisplace) {
    const char* bad[] = {"", "/abs", "a//b", "../up", "a/../b", "a/..", "dir/", "back\\slash", "cr\r", "nl\nx",
                         "tab\t"};
    for (const char* name : bad) {
        std::string out, error;
        EXPECT_FALSE(saf_archive({{name, "x"}}, &out, &error)) << name;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(saf_name_valid(std::string(1001, 'n')));
    // Dots are refused only when a whole path component is "..", so c..d and ..x pass.
    for (const char* name : {"a", "a.b/c..d/e", "..x", "x/.hidden"})
        EXPECT_TRUE(saf_name_valid(name)) << name;

    std::string out, error;
    // These names differ only in case, and that already counts as a clash.
    EXPECT_FALSE(saf_archive({{"Font.png", "1"}, {"font.PNG", "2"}}, &out, &error));
}

TEST(GzipWriter, FixedHeaderAndCheckedTrailer) {
    std::string large;
    for (int i = 0; i < 100000; i++)
        large += char('a' + (i * 7 + i / 13) % 23);
    for (const std::string& content : {std::string(), std::string("Ruttmore\n"), large}) {
        std::string bytes = gzip_bytes(content);
        // A gzip file has a 10-byte header and an 8-byte trailer, 18 bytes before any compressed
        // data.
        ASSERT_GE(bytes.size(), 18u);
        // ID, deflate, no flags, mtime 0, XFL 0, OS 3 (Unix): nothing that varies between builds.
        EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10));
        std::string back;
        EXPECT_TRUE(gunzip(bytes, &back)) << content.size();
        EXPECT_EQ(back, content);
        EXPECT_EQ(gzip_bytes(content), bytes);
    }
    EXPECT_LT(gzip_bytes(large).size(), large.size() / 4);
}

TEST(OutputFile, WritesThroughATemporaryName) {
    temp_dir dir;
    std::string error;
    ASSERT_TRUE(write_output_file(dir / "sub/out.bin", std::string("a\0b", 3), &error)) << error;
    EXPECT_EQ(read_file(dir / "sub/out.bin"), std::string("a\0b", 3));
    EXPECT_FALSE(file_exists(dir / "sub/out.bin.tmp"));
    write_file(dir / "plain", "x");
    // plain is a regular file, so no folder of that name can be made and the write must fail.
    EXPECT_FALSE(write_output_file(dir / "plain/inside", "y", &error));
}
