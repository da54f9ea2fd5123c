// Tests of the log's file: where the size cap cuts, what rotation keeps, and that rotation
// moves names without following a link planted under one of them.
#include "LogFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nasscout-logfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        dir_ = std::string(pattern) + "/";
        path_ = dir_ + "log.txt";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Appends each text as one line.
    static int Append(CLogFile& file, const std::vector<std::string>& lines) {
        std::vector<iovec> parts;
        for (const std::string& l : lines) {
            parts.push_back(iovec{const_cast<char*>(l.data()), l.size()});
        }
        return file.Append(parts.data(), parts.size());
    }

    std::string dir_;
    std::string path_;
};

// Cap 1024 (the smallest): a line that ends exactly at the cap stays, one byte more rotates.
TEST_F(LogFileTest, CapCutsBetweenLinesAtItsBoundary) {
    struct Case {
        const char* name;
        std::size_t existing; // bytes in the file before it is opened
        std::vector<std::size_t> lines;
        std::size_t live;    // size of the live file afterwards
        std::size_t rotated; // size of ".1" afterwards (0: none)
    };
    const Case cases[] = {
        {"two lines that reach the cap exactly", 0, {512, 512}, 1024, 0},
        {"one byte past the cap rotates before that line", 0, {512, 513}, 513, 512},
        {"one line of the whole cap", 0, {1024}, 1024, 0},
        {"a line longer than the cap goes alone into an empty file", 0, {1025}, 1025, 0},
        {"a line longer than the cap after others", 0, {10, 1025}, 1025, 10},
        {"an existing file at the cap rotates before the first line", 1024, {1}, 1, 1024},
        {"an existing file over the cap rotates too", 2000, {1}, 1, 2000},
        {"an existing file one short of the cap takes one byte", 1023, {1}, 1024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -f '" + path_ + "' '" + path_ + "'.*").c_str());
        if (c.existing > 0) {
            std::ofstream(path_, std::ios::binary) << std::string(c.existing, 'e');
        }
        CLogFile file;
        file.SetCap(1024);
        ASSERT_EQ(file.Open(path_), 0);
        std::vector<std::string> lines;
        for (std::size_t n : c.lines) {
            lines.emplace_back(n, 'l');
        }
        ASSERT_EQ(Append(file, lines), 0);
        EXPECT_EQ(ReadFile(path_).size(), c.live);
        EXPECT_EQ(Exists(path_ + ".1"), c.rotated > 0);
        EXPECT_EQ(ReadFile(path_ + ".1").size(), c.rotated);
        EXPECT_FALSE(Exists(path_ + ".2"));
    }
}

// Six files' worth of lines: the live file and the newest three are kept, in order.
TEST_F(LogFileTest, RotationKeepsTheNewestThreeBesideTheLiveFile) {
    CLogFile file;
    file.SetCap(1024);
    ASSERT_EQ(file.Open(path_), 0);
    for (char c = 'a'; c <= 'f'; ++c) {
        ASSERT_EQ(Append(file, {std::string(1000, c)}), 0);
    }
    EXPECT_EQ(ReadFile(path_), std::string(1000, 'f'));
    EXPECT_EQ(ReadFile(path_ + ".1"), std::string(1000, 'e'));
    EXPECT_EQ(ReadFile(path_ + ".2"), std::string(1000, 'd'));
    EXPECT_EQ(ReadFile(path_ + ".3"), std::string(1000, 'c'));
    EXPECT_FALSE(Exists(path_ + ".4"));
}

// Links planted under the rotated names are moved or replaced as names; their targets stay.
TEST_F(LogFileTest, RotationNeverFollowsALinkUnderARotatedName) {
    const std::string target = dir_ + "target";
    std::ofstream(target, std::ios::binary) << "kept";
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(::symlink(target.c_str(), (path_ + "." + std::to_string(n)).c_str()), 0);
    }
    CLogFile file;
    file.SetCap(1024);
    ASSERT_EQ(file.Open(path_), 0);
    for (char c = 'a'; c <= 'e'; ++c) {
        ASSERT_EQ(Append(file, {std::string(1000, c)}), 0);
    }
    EXPECT_EQ(ReadFile(target), "kept");
    for (int n = 1; n <= 3; ++n) {
        struct stat st {};
        ASSERT_EQ(::lstat((path_ + "." + std::to_string(n)).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << n;
    }
    EXPECT_EQ(ReadFile(path_ + ".3"), std::string(1000, 'b'));
}

// A link planted under the live name between two writes: the file is not reopened through it.
TEST_F(LogFileTest, LinkPlantedUnderTheLiveNameIsNotFollowedOnReopen) {
    const std::string target = dir_ + "target";
    std::ofstream(target, std::ios::binary) << "kept";
    CLogFile file;
    ASSERT_EQ(file.Open(path_), 0);
    ASSERT_EQ(Append(file, {"one\r\n"}), 0);
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    EXPECT_EQ(file.Ensure(), ELOOP);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_NE(Append(file, {"two\r\n"}), 0);
    EXPECT_EQ(ReadFile(target), "kept");
}

} // namespace
