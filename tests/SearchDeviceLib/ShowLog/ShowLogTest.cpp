// Tests of the search log: what each state writes and prints, where the file goes, the exact
// shape of every line, the 1023-byte limits and the time of day.
#include "ShowLog.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Log = SearchDeviceShowLog;

namespace {

const std::string kStartBanner = "------Start Log System-------\r\n";
const std::string kExitBanner = "------Exit Log System-------\r\n";

// The dated file name for the local date of now.
std::string DatedName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d-SearchDeviceLog.txt", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    return name;
}

int Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        ::closedir(d);
    }
    return names;
}

// Each case gets a fresh directory (with its trailing "/") and captured standard output.
class ShowLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nasscout-showlog-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        dir_ = std::string(pattern) + "/";
        ::testing::internal::CaptureStdout();
        capturing_ = true;
    }
    void TearDown() override {
        if (capturing_) {
            // Failure messages of the case went to the captured output too.
            const std::string rest = ::testing::internal::GetCapturedStdout();
            if (HasFailure()) {
                std::fputs(rest.c_str(), stderr);
            }
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string Stdout() {
        capturing_ = false;
        return ::testing::internal::GetCapturedStdout();
    }
    std::string LogFile() const { return dir_ + DatedName(); }
    // Ends the case-wide capture; then captures standard output around one call only, so the
    // checks that follow report their failures uncaptured.
    int Printed(const std::function<int()>& call, std::string& out) {
        if (capturing_) {
            Stdout();
        }
        ::testing::internal::CaptureStdout();
        const int result = call();
        out = ::testing::internal::GetCapturedStdout();
        return result;
    }

    std::string dir_;
    bool capturing_ = false;
};

// ---- off states: nothing written, nothing printed, every line operation returns 0 ----

struct OffCase {
    const char* name;
    std::function<void(const std::string& dir)> setup;
};

TEST_F(ShowLogTest, OffStatesLogNothing) {
    const OffCase cases[] = {
        {"never switched on", [](const std::string&) {}},
        {"switched off with a valid directory",
         [](const std::string& dir) { EXPECT_EQ(Log::io_log_init(false, dir.c_str()), 0); }},
        {"switched on without a directory",
         [](const std::string&) { EXPECT_EQ(Log::io_log_init(true, nullptr), 0); }},
        {"switched on, then off again",
         [](const std::string& dir) {
             EXPECT_EQ(Log::io_log_init(true, dir.c_str()), 1);
             std::remove((dir + DatedName()).c_str());
             EXPECT_EQ(Log::io_log_init(false, dir.c_str()), 0);
         }},
        {"a directory too long for the path",
         [](const std::string& dir) {
             const std::string longDir = dir + std::string(4095, 'd') + "/";
             EXPECT_EQ(Log::io_log_init(true, longDir.c_str()), 0);
         }},
    };
    for (const OffCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup(dir_);
        EXPECT_EQ(Log::io_printf("SendThread %d : line  ", 67), 0);
        EXPECT_EQ(Log::io_printf_time("timed %s", "line"), 0);
        EXPECT_EQ(Log::io_log("a", "b", 1, "c"), 0);
        Log::io_log_exit();
        EXPECT_TRUE(DirectoryEntries(dir_).empty());
    }
    EXPECT_EQ(Stdout(), "");
}

// ---- file name and path: directory text + dated name, no separator added ----

struct PathCase {
    const char* name;
    std::string directory; // relative to the case's directory
    std::string file;      // expected file, relative to the case's directory
};

TEST_F(ShowLogTest, FileNameAndPathRules) {
    ASSERT_EQ(::mkdir((dir_ + "logs").c_str(), 0755), 0);
    const PathCase cases[] = {
        {"directory with its trailing slash", "logs/", "logs/" + DatedName()},
        {"directory without the slash: a file beside it", "logs", "logs" + DatedName()},
        {"nested text used as given", "logs/run-", "logs/run-" + DatedName()},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = dir_ + c.directory;
        EXPECT_EQ(Log::io_log_init(true, directory.c_str()), 1);
        EXPECT_EQ(ReadFile(dir_ + c.file), kStartBanner);
    }
}

TEST_F(ShowLogTest, FileNameIsTheLocalDate) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    const std::vector<std::string> entries = DirectoryEntries(dir_);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(entries[0], std::regex(R"(\d{4}-\d{2}-\d{2}-SearchDeviceLog\.txt)")))
        << entries[0];
    EXPECT_EQ(entries[0], DatedName());
}

TEST_F(ShowLogTest, EmptyDirectoryMeansTheWorkingDirectory) {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    EXPECT_EQ(Log::io_log_init(true, ""), 1);
    EXPECT_EQ(Log::io_printf("here"), 1);
    ASSERT_EQ(::chdir(previous), 0);
    const std::string text = ReadFile(LogFile());
    EXPECT_EQ(text.rfind(kStartBanner + "here*[", 0), 0u) << text;
}

TEST_F(ShowLogTest, MissingDirectoryIsNotCreatedButLinesStillPrint) {
    const std::string missing = dir_ + "absent/";
    EXPECT_EQ(Log::io_log_init(true, missing.c_str()), 1);
    EXPECT_EQ(Log::io_printf("printed %d", 1), 1);
    EXPECT_EQ(Log::io_log("a", "b", 2, "c"), 0);
    EXPECT_FALSE(Exists(missing));
    EXPECT_TRUE(
        std::regex_match(Stdout(), std::regex(R"(printed 1\*\[\d\d::\d\d:\d\d:\d\d\]\r\n)")));
}

// The path holds 4095 characters: directory and dated name together may use all of them, one
// more and logging is refused (the path stays empty) rather than pointed at a cut name.
TEST_F(ShowLogTest, OverlongDirectoryIsRefusedAtTheBoundary) {
    struct Case {
        const char* name;
        std::size_t pathLength;
        int result;
    };
    const Case cases[] = {
        {"path of 4094 characters", 4094, 1},
        {"path of 4095 characters", 4095, 1},
        {"path of 4096 characters", 4096, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory(c.pathLength - DatedName().size(), 'd');
        EXPECT_EQ(Log::io_log_init(true, directory.c_str()), c.result);
        EXPECT_EQ(Log::io_printf("x"), c.result);
    }
    const std::string out = Stdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// ---- the three line shapes ----

TEST_F(ShowLogTest, LineShapes) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    char day[8];
    std::snprintf(day, sizeof day, "%02d", Today());

    struct Case {
        const char* name;
        std::function<int()> call;
        std::string pattern; // the whole line in the file
        bool printed;
    };
    const Case cases[] = {
        {"io_printf",
         [] { return Log::io_printf("SendThread %d : Send Broadcast Search Command  ", 67); },
         std::string(R"(SendThread 67 : Send Broadcast Search Command  \*\[)") + day +
             R"(::\d\d:\d\d:\d\d\]\r\n)",
         true},
        {"io_printf_time", [] { return Log::io_printf_time("worker %s ", "up"); },
         R"(\[--\d\d:\d\d:\d\d(\.\d{6})?--\]\*worker up \r\n)", true},
        {"io_log", [] { return Log::io_log("Client", "Init", 42, "three workers"); },
         R"(\[Client\]:Init\(42\): three workers\r\n)", false},
        {"io_log with a negative number and empty texts",
         [] { return Log::io_log("", "", -7, ""); }, R"(\[\]:\(-7\): \r\n)", false},
    };
    std::size_t offset = ReadFile(LogFile()).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(Printed(c.call, out), 1);
        const std::string file = ReadFile(LogFile());
        const std::string line = file.substr(offset);
        offset = file.size();
        EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << line;
        EXPECT_EQ(out, c.printed ? line : std::string());
    }
}

// The stamp is local day and time: in a zone half an hour off UTC, a UTC stamp would show.
TEST_F(ShowLogTest, IoPrintfStampIsLocal) {
    ASSERT_EQ(::setenv("TZ", "NSC-5:30", 1), 0);
    ::tzset();
    const auto stamp = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        std::snprintf(text, sizeof text, "%02d::%02d:%02d", local.tm_mday, local.tm_hour,
                      local.tm_min);
        return std::string(text);
    };
    const std::string before = stamp();
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    ASSERT_EQ(Log::io_printf("zone"), 1);
    const std::string after = stamp();
    const std::string line = ReadFile(LogFile()).substr(kStartBanner.size());
    ASSERT_EQ(line.rfind("zone*[", 0), 0u) << line;
    const std::string shown = line.substr(6, 9);
    EXPECT_TRUE(shown == before || shown == after) << line << " local " << before;
}

TEST_F(ShowLogTest, NullArgumentsAreRefused) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    EXPECT_EQ(Log::io_printf(nullptr), 0);
    EXPECT_EQ(Log::io_printf_time(nullptr), 0);
    EXPECT_EQ(Log::io_log(nullptr, "b", 1, "c"), 0);
    EXPECT_EQ(Log::io_log("a", nullptr, 1, "c"), 0);
    EXPECT_EQ(Log::io_log("a", "b", 1, nullptr), 0);
    EXPECT_EQ(ReadFile(LogFile()), kStartBanner);
    EXPECT_EQ(Stdout(), "");
}

// ---- the 1023-byte capacity: message and line ----

TEST_F(ShowLogTest, IoPrintfLengthBoundaries) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    struct Case {
        const char* name;
        std::size_t messageLength;
        int result;
        std::size_t lineLength; // 0: nothing written
        const char* ending;
    };
    const Case cases[] = {
        {"empty message", 0, 0, 0, ""},
        {"one character", 1, 1, 18, "]\r\n"},
        {"1004 characters", 1004, 1, 1021, "]\r\n"},
        {"1005 characters: the longest complete line", 1005, 1, 1022, "]\r\n"},
        {"1006 characters: cut before the line feed", 1006, 1, 1022, "]\r"},
        {"1007 characters: dropped", 1007, 0, 0, ""},
        {"1022 characters: dropped", 1022, 0, 0, ""},
        {"1023 characters: dropped", 1023, 0, 0, ""},
        {"1024 characters: dropped", 1024, 0, 0, ""},
        {"5000 characters: dropped", 5000, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message(c.messageLength, 'm');
        const std::size_t before = ReadFile(LogFile()).size();
        std::string out;
        EXPECT_EQ(Printed([&] { return Log::io_printf("%s", message.c_str()); }, out), c.result);
        const std::string line = ReadFile(LogFile()).substr(before);
        EXPECT_EQ(line.size(), c.lineLength);
        EXPECT_EQ(out, line);
        if (c.lineLength > 0) {
            EXPECT_EQ(line.compare(0, c.messageLength < 1005 ? c.messageLength : 1005, message, 0,
                                   c.messageLength < 1005 ? c.messageLength : 1005),
                      0);
            const std::string ending = c.ending;
            EXPECT_EQ(line.substr(line.size() - ending.size()), ending);
        }
    }
}

TEST_F(ShowLogTest, IoPrintfTimeLengthLimits) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    // "[--", up to 15 characters of time, "--]*" and "\r\n" take 24 of the 1022: 998 characters
    // always fit.
    EXPECT_EQ(Log::io_printf_time("%s", std::string(998, 't').c_str()), 1);
    EXPECT_EQ(Log::io_printf_time("%s", std::string(1023, 't').c_str()), 0);
    EXPECT_EQ(Log::io_printf_time("%s", ""), 0);
    const std::string file = ReadFile(LogFile());
    const std::string line = file.substr(kStartBanner.size());
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[--[0-9:.]+--\]\*t{998}\r\n)")));
    EXPECT_EQ(Stdout(), line);
}

TEST_F(ShowLogTest, IoLogLengthLimitStillCreatesTheFile) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    // "[a]:b(1): " is 10 characters and "\r\n" 2: a 1011-character message makes 1023.
    EXPECT_EQ(Log::io_log("a", "b", 1, std::string(1011, 'x').c_str()), 1);
    EXPECT_EQ(ReadFile(LogFile()).size(), kStartBanner.size() + 1023);

    ASSERT_EQ(std::remove(LogFile().c_str()), 0);
    EXPECT_EQ(Log::io_log("a", "b", 1, std::string(1012, 'x').c_str()), 0);
    EXPECT_TRUE(Exists(LogFile()));
    EXPECT_EQ(ReadFile(LogFile()), "");
}

// ---- data, not format: "%" in an argument ----

TEST_F(ShowLogTest, PercentInAnArgumentIsData) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    const char* host = "nas%s%d%n100%";
    EXPECT_EQ(Log::io_printf("host=%s ip=%s", host, "10.0.0.%1"), 1);
    EXPECT_EQ(Log::io_printf_time("host=%s", host), 1);
    const std::string out = Stdout();
    const std::string file = ReadFile(LogFile()).substr(kStartBanner.size());
    EXPECT_EQ(out, file);
    EXPECT_TRUE(std::regex_search(
        file, std::regex(R"(^host=nas%s%d%n100% ip=10\.0\.0\.%1\*\[\d\d::\d\d:\d\d:\d\d\]\r\n)")))
        << file;
    EXPECT_NE(file.find("--]*host=nas%s%d%n100%\r\n"), std::string::npos) << file;
}

// ---- banners and the life cycle ----

TEST_F(ShowLogTest, TwoExitBannersAndLinesAfterExit) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    Log::io_log_exit();
    Log::io_log_exit();
    EXPECT_EQ(Log::io_printf("late line"), 1);
    EXPECT_EQ(Log::io_log("a", "b", 3, "late"), 1);
    const std::string file = ReadFile(LogFile());
    EXPECT_TRUE(std::regex_match(file, std::regex(kStartBanner + kExitBanner + kExitBanner +
                                                  R"(late line\*\[\d\d::\d\d:\d\d:\d\d\]\r\n)" +
                                                  R"(\[a\]:b\(3\): late\r\n)")))
        << file;
}

TEST_F(ShowLogTest, SecondInitStartsOverInTheNewDirectory) {
    ASSERT_EQ(::mkdir((dir_ + "a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "b").c_str(), 0755), 0);
    ASSERT_EQ(Log::io_log_init(true, (dir_ + "a/").c_str()), 1);
    ASSERT_EQ(Log::io_log_init(true, (dir_ + "b/").c_str()), 1);
    EXPECT_EQ(Log::io_printf("to b"), 1);
    EXPECT_EQ(ReadFile(dir_ + "a/" + DatedName()), kStartBanner);
    const std::string b = ReadFile(dir_ + "b/" + DatedName());
    EXPECT_EQ(b.rfind(kStartBanner + "to b*[", 0), 0u) << b;
}

TEST_F(ShowLogTest, RunsAppendToAnExistingFile) {
    {
        std::ofstream earlier(LogFile(), std::ios::binary);
        earlier << "earlier run\r\n";
    }
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    EXPECT_EQ(ReadFile(LogFile()), "earlier run\r\n" + kStartBanner);
}

// ---- concurrent callers: every line lands whole ----

TEST_F(ShowLogTest, ConcurrentLinesLandWhole) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string body(900, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                Log::io_printf("T%d %s", t, body.c_str());
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    Stdout();
    std::istringstream file(ReadFile(LogFile()).substr(kStartBanner.size()));
    const std::regex shape(R"(T([0-7]) ([a-h])\2{899}\*\[\d\d::\d\d:\d\d:\d\d\]\r)");
    int lines = 0;
    std::string line;
    while (std::getline(file, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << "torn line " << lines;
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
        ++lines;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

// ---- get_curtime ----

TEST(GetCurtime, TimeOfDayWithAndWithoutMicroseconds) {
    using namespace boost::posix_time;
    using boost::gregorian::date;
    struct Case {
        const char* name;
        ptime moment;
        const char* text;
    };
    const Case cases[] = {
        {"whole second", ptime(date(2024, 3, 5), hours(14) + minutes(3) + seconds(9)), "14:03:09"},
        {"with microseconds",
         ptime(date(2024, 3, 5), hours(14) + minutes(3) + seconds(9) + microseconds(4211)),
         "14:03:09.004211"},
        {"one microsecond after midnight", ptime(date(2024, 3, 6), microseconds(1)),
         "00:00:00.000001"},
        {"midnight", ptime(date(2024, 3, 6)), "00:00:00"},
        {"last microsecond of the day",
         ptime(date(2024, 12, 31), hours(23) + minutes(59) + seconds(59) + microseconds(999999)),
         "23:59:59.999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Log::time_of_day_text(c.moment), c.text);
    }
}

// In a zone half an hour off UTC, a time of day taken in UTC shows at once.
TEST(GetCurtime, CurrentTimeHasTheShapeAndIsLocal) {
    ASSERT_EQ(::setenv("TZ", "NSC-5:30", 1), 0);
    ::tzset();
    const auto hourAndMinute = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[8];
        std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
        return std::string(text);
    };
    const std::string before = hourAndMinute();
    const std::string text = Log::get_curtime();
    const std::string after = hourAndMinute();
    ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d(\.\d{6})?)"))) << text;
    const std::string shown = text.substr(0, 5);
    EXPECT_TRUE(shown == before || shown == after) << text << " local " << before;
}

} // namespace
