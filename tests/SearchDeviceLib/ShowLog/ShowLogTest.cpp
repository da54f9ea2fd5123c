// Tests of the search log: what each state writes and prints, where the file goes, the exact
// shape of every line, the 1023-byte limits and the time of day; the file that is refused,
// rotated or made again; the queue under many threads, a second io_log_init and a full queue;
// device text escaped.
#include "ShowLog.h"

#include "CommonStruct.h"
#include "SearchDeviceClient.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Log = SearchDeviceShowLog;

namespace {

// Both banners reach the file alone: the tests that compare standard output with the file first
// cut kStartBanner.size() bytes, 31 with CR LF, off the file's text. They hold no character that
// is special in a regular expression, so a test may join them straight into a pattern, as
// TwoExitBannersAndLinesAfterExit does.
const std::string kStartBanner = "------Start Log System-------\r\n";
const std::string kExitBanner = "------Exit Log System-------\r\n";

// The dated file name for the local date of now.
std::string DatedName() {
    // The name is made afresh from the clock at each call. It is 30 characters long, 10 for the
    // date and 20 for "-SearchDeviceLog.txt"; OverlongDirectoryIsRefusedAtTheBoundary subtracts
    // that length to hit an exact path length.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d-SearchDeviceLog.txt", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    return name;
}

// Local day of the month, without padding; LineShapes pads it to two digits before it puts it into
// a pattern.
int Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

// Follows symbolic links, so a dangling link counts as absent. Where the link itself matters, the
// tests call lstat instead.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The file as it is, without waiting for the log's writer.
std::string ReadFileNow(const std::string& path) {
    // A file that cannot be opened reads as empty text, the same as an empty file. A test that
    // must tell the two apart has to ask Exists as well.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file once everything logged so far has been written.
std::string ReadFile(const std::string& path) {
    // Lines are written on the log's own thread, so without the flush the file could be read too
    // early. Tests that want to see what another log call has already finished by itself use
    // ReadFileNow, since a flush here would hide the difference.
    EXPECT_TRUE(Log::io_log_flush()) << "the log's writer did not catch up";
    return ReadFileNow(path);
}

// Names come in the order readdir gives, which is not sorted; compare them after sorting when
// there may be more than one. A directory that cannot be opened gives an empty list.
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

// Standard output pointed at a pipe that nobody reads, so the log's writer stalls on it. While
// it is stalled nothing may print (a failing check would wait on the pipe too). Drain starts a
// reader; Restore puts standard output back and returns everything printed meanwhile.
class StalledStdout {
public:
    // If a step fails, ok_ stays false and the test stops at its check of Ok(). saved_ tells
    // Restore whether there is a descriptor to put back.
    StalledStdout() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            return;
        }
        ::fcntl(fds_[1], F_SETPIPE_SZ, 4096); // smaller still; the default would do as well
        // Text still buffered from before must go to the real standard output; flushed later it
        // would land in the pipe and be counted as the log's.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        // After this dup2 the original write descriptor is closed, which leaves descriptor 1 as
        // the pipe's one write end. That is what lets Restore end the reader: replacing descriptor
        // 1 closes the pipe for writing, and read returns 0.
        ok_ = saved_ >= 0 && ::dup2(fds_[1], STDOUT_FILENO) == STDOUT_FILENO;
        ::close(fds_[1]);
    }
    // Covers a test that leaves early on a failed ASSERT. After an explicit Restore saved_ is -1,
    // so this second call does nothing more.
    ~StalledStdout() { Restore(); }
    StalledStdout(const StalledStdout&) = delete;
    StalledStdout& operator=(const StalledStdout&) = delete;

    bool Ok() const { return ok_; }
    // Call it at most once: assigning to reader_ while it holds a running thread would terminate
    // the program. The thread appends to printed_ without a lock, so printed_ may be read only
    // after Restore has joined it.
    void Drain() {
        reader_ = std::thread([this] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
                printed_.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    // The reader has to run before the flush below, because a flush into a full pipe with nobody
    // reading would block for good. Then the order is: flush into the pipe, put descriptor 1 back
    // so that the reader sees the end, join it, and only then close the read end and hand out
    // printed_.
    std::string Restore() {
        if (saved_ >= 0) {
            if (!reader_.joinable()) {
                Drain();
            }
            std::fflush(stdout);
            ::dup2(saved_, STDOUT_FILENO); // the pipe's last write end closes: the reader ends
            ::close(saved_);
            saved_ = -1;
            reader_.join();
            ::close(fds_[0]);
        }
        return printed_;
    }

private:
    int fds_[2] = {-1, -1};
    // -1 means that standard output is not diverted, either because the constructor did not get
    // that far or because Restore has run.
    int saved_ = -1;
    bool ok_ = false;
    std::thread reader_;
    std::string printed_;
};

// Each case gets a fresh directory (with its trailing "/") and captured standard output.
class ShowLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal. The slash is added below because io_log_init puts no
        // separator between the directory and the file name.
        char pattern[] = "/tmp/nasscout-showlog-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        dir_ = std::string(pattern) + "/";
        ::testing::internal::CaptureStdout();
        // Set only once the capture runs. If mkdtemp failed, the ASSERT has left SetUp before this
        // point and TearDown, which still runs, must not ask for a capture that was never started.
        capturing_ = true;
    }
    void TearDown() override {
        // Off before the directory goes, so that no late line looks for the file again.
        Log::io_log_init(false, nullptr);
        EXPECT_TRUE(Log::io_log_flush());
        // The limits belong to the process and not to the fixture, so a small queue or file cap
        // chosen by one case would otherwise carry over to the next one.
        Log::io_log_set_limits(0, 0);
        if (capturing_) {
            // Failure messages of the case went to the captured output too.
            const std::string rest = ::testing::internal::GetCapturedStdout();
            // Test messages are printed on standard output and so were swallowed by the capture;
            // they are repeated on standard error only when the case failed.
            if (HasFailure()) {
                std::fputs(rest.c_str(), stderr);
            }
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Ends the case-wide capture and returns what it held, so it is called once per capture. The
    // flag is cleared first so that TearDown does not fetch the same capture again. Many tests
    // call it just to end the capture, either to have their messages seen or to take over standard
    // output themselves.
    std::string Stdout() {
        capturing_ = false;
        EXPECT_TRUE(Log::io_log_flush()) << "the log's writer did not catch up";
        return ::testing::internal::GetCapturedStdout();
    }
    std::string LogFile() const { return dir_ + DatedName(); }
    // Ends the case-wide capture; then captures standard output around one call only, so the
    // checks that follow report their failures uncaptured.
    int Printed(const std::function<int()>& call, std::string& out) {
        // The test library allows one capture of standard output at a time, so the fixture's own
        // must end before another begins. Later calls find capturing_ false and skip this.
        if (capturing_) {
            Stdout();
        }
        ::testing::internal::CaptureStdout();
        const int result = call();
        // The writer prints on its own thread, so the flush has to happen inside the capture for
        // the line to be in it. Its result is kept and checked after the capture ends, so that a
        // failure message does not become part of out.
        const bool flushed = Log::io_log_flush();
        out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(flushed) << "the log's writer did not catch up";
        return result;
    }

    std::string dir_;
    bool capturing_ = false;
};

// ---- off states: nothing written, nothing printed, every line operation returns 0 ----

struct OffCase {
    const char* name;
    // Brings the log into the state under test. The rows run in order within one process, so each
    // starts from the state the row before it left.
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
             // io_log_init has already made the file with its banner by the time it returns.
             // Removing it gives the empty directory that the common check below expects, and
             // shows at the same time that neither switching off nor the later calls make it
             // again.
             std::remove((dir + DatedName()).c_str());
             EXPECT_EQ(Log::io_log_init(false, dir.c_str()), 0);
         }},
        {"a directory too long for the path",
         [](const std::string& dir) {
             // With 4095 characters after the fixture's directory the path is past its limit
             // before the dated name is even added, so io_log_init refuses and the log stays off.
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

// The directory text and the dated name are simply joined: "logs" gives a file such as
// "logs2024-03-05-SearchDeviceLog.txt" beside the directory "logs", and "logs/run-" gives one
// inside it. The three rows yield three different files, so each holds exactly one start banner.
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
    // An ASSERT, because the lines below read entries[0], which would not exist in an empty list.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(entries[0], std::regex(R"(\d{4}-\d{2}-\d{2}-SearchDeviceLog\.txt)")))
        << entries[0];
    EXPECT_EQ(entries[0], DatedName());
}

TEST_F(ShowLogTest, EmptyDirectoryMeansTheWorkingDirectory) {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    // The working directory belongs to the whole process. The calls up to the chdir back use
    // EXPECT and not ASSERT, so a failure in between still reaches that chdir and later tests do
    // not run in a directory that TearDown removes.
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    EXPECT_EQ(Log::io_log_init(true, ""), 1);
    EXPECT_EQ(Log::io_printf("here"), 1);
    ASSERT_EQ(::chdir(previous), 0);
    const std::string text = ReadFile(LogFile());
    EXPECT_EQ(text.rfind(kStartBanner + "here*[", 0), 0u) << text;
}

TEST_F(ShowLogTest, MissingDirectoryIsNotCreatedButLinesStillPrint) {
    const std::string missing = dir_ + "absent/";
    // Switching on succeeds although no file can be opened. From then on io_printf returns 1
    // because it still prints, while io_log, which writes to the file alone, returns 0. The match
    // at the end covers all of standard output, so it also shows that neither the banner nor the
    // io_log line was printed.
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
        // With the 30-character name this is 4064, 4065 and 4066 letters. It has no slash, so the
        // whole path is one name far longer than a file system accepts, and no file appears even
        // where the length is allowed. The accepted rows therefore show only as printed lines.
        const std::string directory(c.pathLength - DatedName().size(), 'd');
        EXPECT_EQ(Log::io_log_init(true, directory.c_str()), c.result);
        EXPECT_EQ(Log::io_printf("x"), c.result);
    }
    const std::string out = Stdout();
    // One line for each of the two accepted lengths; the refused one prints nothing.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// ---- the three line shapes ----

TEST_F(ShowLogTest, LineShapes) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    char day[8];
    // The day goes into the pattern as a value and not as two arbitrary digits, so the first field
    // of the stamp is checked to be the day of the month. The other three fields are matched by
    // shape.
    std::snprintf(day, sizeof day, "%02d", Today());

    struct Case {
        const char* name;
        std::function<int()> call;
        // Must match the whole line including CR LF, since regex_match leaves no rest. The
        // fraction in the io_printf_time pattern is optional because the time text drops it when
        // the microseconds are zero.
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
    // All rows append to one file. The offset starts behind the banner and moves to the file's end
    // after each row, so the remainder is exactly what that row's call wrote.
    std::size_t offset = ReadFile(LogFile()).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(Printed(c.call, out), 1);
        const std::string file = ReadFile(LogFile());
        const std::string line = file.substr(offset);
        offset = file.size();
        EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << line;
        // A printed line must equal the file's line byte for byte; io_log must print nothing at
        // all.
        EXPECT_EQ(out, c.printed ? line : std::string());
    }
}

// The stamp is local day and time: in a zone half an hour off UTC, a UTC stamp would show.
TEST_F(ShowLogTest, IoPrintfStampIsLocal) {
    // In this notation the sign is reversed: "NSC-5:30" is a zone five and a half hours ahead of
    // UTC. It is spelled out in full, so it needs no time zone files on the machine. The minutes
    // differ by 30 from UTC, so even a check of the minutes alone would tell the two apart.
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
    // The minute may turn while the line is logged, so the time is taken before and after and the
    // line may show either one. Seconds are left out for the same reason.
    const std::string before = stamp();
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    ASSERT_EQ(Log::io_printf("zone"), 1);
    const std::string after = stamp();
    const std::string line = ReadFile(LogFile()).substr(kStartBanner.size());
    ASSERT_EQ(line.rfind("zone*[", 0), 0u) << line;
    // "zone*[" takes 6 characters, and day, two colons, hour, colon and minute take 9, for example
    // "05::14:03".
    const std::string shown = line.substr(6, 9);
    EXPECT_TRUE(shown == before || shown == after) << line << " local " << before;
}

// Each text argument is null in turn. The call must return 0 and leave no trace: the file still
// holds just its banner, and standard output nothing.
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
        // io_printf adds 17 bytes to the message: "*[", 12 for the stamp, "]" and CR LF. So 1
        // gives 18, and 1005 gives 1022, the most a line can hold. 1006 would need 1023 and loses
        // its line feed; 1007 would need 1024 and is dropped whole.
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
        // The rows share one file, so the size before the call marks where this row's line begins.
        // For a dropped message nothing follows that point, and the line comes out empty.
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
            // The ending is what tells a complete line from a cut one: both are 1022 bytes long,
            // but the line of the 1006-character message stops after the CR.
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
    // Too long whatever the time looks like. Lengths just above 998 are not tried, because their
    // result depends on the moment: the time takes 8 characters without microseconds and 15 with
    // them.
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

    // The file is removed so that its return can be seen. One character more makes 1024: io_log
    // refuses the line and returns 0, but the file has been made by then, empty and without a
    // start banner.
    ASSERT_EQ(std::remove(LogFile().c_str()), 0);
    EXPECT_EQ(Log::io_log("a", "b", 1, std::string(1012, 'x').c_str()), 0);
    ASSERT_TRUE(Log::io_log_flush());
    // Asked separately because ReadFile gives empty text for a missing file too.
    EXPECT_TRUE(Exists(LogFile()));
    EXPECT_EQ(ReadFile(LogFile()), "");
}

// ---- data, not format: "%" in an argument ----

TEST_F(ShowLogTest, PercentInAnArgumentIsData) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    // If this text were ever used as a format itself, "%s" and "%d" would take arguments that are
    // not there and "%n" would write to memory. It must come out unchanged in both places, the
    // file and standard output.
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
    // Each call writes a banner of its own, and neither switches the log off: the two lines that
    // follow still return 1 and land behind the banners.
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
    // The first file ends with its start banner: a second io_log_init writes no exit banner into
    // the file it leaves, and the later line goes to the new directory only.
    EXPECT_EQ(ReadFile(dir_ + "a/" + DatedName()), kStartBanner);
    const std::string b = ReadFile(dir_ + "b/" + DatedName());
    EXPECT_EQ(b.rfind(kStartBanner + "to b*[", 0), 0u) << b;
}

TEST_F(ShowLogTest, RunsAppendToAnExistingFile) {
    {
        // The inner block closes the stream, so the earlier text is in the file before the log
        // opens it. The banner must then follow that text and not replace it.
        std::ofstream earlier(LogFile(), std::ios::binary);
        earlier << "earlier run\r\n";
    }
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    EXPECT_EQ(ReadFile(LogFile()), "earlier run\r\n" + kStartBanner);
}

// ---- concurrent callers: every line lands whole ----

TEST_F(ShowLogTest, ConcurrentLinesLandWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    // Room for every line at once: none is dropped, however slow the writer.
    Log::io_log_set_limits(std::size_t{4} << 20, 0);
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Every thread writes a letter of its own, 'a' for T0 up to 'h' for T7, so bytes of
            // two lines mixed together show up. A line is 920 bytes (3 before the body, 900, and
            // 17 after it), which makes about 1.5 MB for all 1600, well within the 4 MiB queue.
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
    // The back-reference demands 899 more of the same letter. getline has taken the line feed off,
    // so the pattern ends with the CR.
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

// ---- the file: refused when it is not a regular file, said once; made 0644; made again ----

// What stands under the log file's name before the run (or keeps it from being made).
struct RefusedCase {
    const char* name;
    // Gets the full path of the log file and a directory outside the log's own, both ending up
    // below the fixture's directory. It runs before io_log_init.
    std::function<void(const std::string& file, const std::string& outside)> plant;
    const char* reason; // in the message on standard error
    bool rootIgnores;   // the refusal rests on permissions, which do not hold for root
};

TEST_F(ShowLogTest, RefusedOrUnwritableFileIsSaidOnceAndLinesStillPrint) {
    const RefusedCase cases[] = {
        {"symbolic link to a file outside",
         [](const std::string& file, const std::string& outside) {
             std::ofstream(outside + "target", std::ios::binary) << "kept\n";
             ASSERT_EQ(::symlink((outside + "target").c_str(), file.c_str()), 0);
         },
         "symbolic link", false},
        {"dangling symbolic link",
         [](const std::string& file, const std::string& outside) {
             ASSERT_EQ(::symlink((outside + "created").c_str(), file.c_str()), 0);
         },
         "symbolic link", false},
        {"FIFO without a reader",
         [](const std::string& file, const std::string&) {
             ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
         },
         "not a regular file", false},
        {"directory",
         [](const std::string& file, const std::string&) {
             ASSERT_EQ(::mkdir(file.c_str(), 0755), 0);
         },
         "Is a directory", false},
        {"directory without write permission",
         [](const std::string& file, const std::string&) {
             const std::string directory = file.substr(0, file.rfind('/'));
             ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
         },
         "Permission denied", true},
    };
    // Each row captures standard output and standard error itself, so the fixture's capture has to
    // end first.
    Stdout();
    int index = 0;
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Root may write into a directory without write permission, so for root this row would
        // find no refusal to test.
        if (c.rootIgnores && ::geteuid() == 0) {
            continue;
        }
        const std::string directory = dir_ + "case" + std::to_string(index) + "/";
        const std::string outside = dir_ + "outside" + std::to_string(index) + "/";
        ++index;
        ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
        const std::string file = directory + DatedName();
        c.plant(file, outside);
        struct stat planted {};
        // lstat looks at the link itself and not at its target. For the directory without write
        // permission nothing is planted, so existed is false and the file must still be missing
        // afterwards.
        const bool existed = ::lstat(file.c_str(), &planted) == 0;

        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        // Until both captures have ended, results are only stored. A failing check in between
        // would print into the captured output and upset the comparisons below.
        const int init = Log::io_log_init(true, directory.c_str());
        // Two batches of lines, each of which finds the file refused again.
        const int first = Log::io_printf("first %d", 1);
        const bool flushedFirst = Log::io_log_flush();
        const int second = Log::io_printf("second %d", 2);
        const int bracketed = Log::io_log("a", "b", 1, "c");
        const bool flushedSecond = Log::io_log_flush();
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        Log::io_log_init(false, nullptr);
        ::chmod(directory.c_str(), 0755);

        EXPECT_EQ(init, 1);
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 1);
        EXPECT_EQ(bracketed, 0) << "io_log has no file to write to";
        EXPECT_TRUE(flushedFirst && flushedSecond);
        EXPECT_TRUE(
            std::regex_match(out, std::regex(R"(first 1\*\[[^\]]*\]\r\nsecond 2\*\[[^\]]*\]\r\n)")))
            << out;
        // The file is refused again for the second batch, yet standard error carries a single line
        // for the whole run, with the file's path and the reason in it.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(file), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        // What was planted is still there, unchanged; nothing was made, here or outside.
        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after) == 0, existed);
        if (existed) {
            // The same inode and the same mode mean that the planted object was neither replaced
            // nor changed, even by something of the same kind under the same name.
            EXPECT_EQ(after.st_ino, planted.st_ino);
            EXPECT_EQ(after.st_mode, planted.st_mode);
        }
        EXPECT_EQ(ReadFileNow(outside + "target"), Exists(outside + "target") ? "kept\n" : "");
        // Opening for creation through the dangling link would have made this file.
        EXPECT_FALSE(Exists(outside + "created"));
    }
}

TEST_F(ShowLogTest, NewFileIsCreatedWithMode0644) {
    // With a usual mask of 022 a file requested as 0666 would come out as 0644 too and the test
    // could not tell. With no mask the mode seen is the mode asked for. The mask belongs to the
    // process, so it is put back before the first check.
    const mode_t previous = ::umask(0);
    const int init = Log::io_log_init(true, dir_.c_str());
    ::umask(previous);
    ASSERT_EQ(init, 1);
    struct stat st {};
    ASSERT_EQ(::stat(LogFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644U);
}

// Removed or renamed by someone else during the run: the next line makes the file again.
TEST_F(ShowLogTest, FileRemovedDuringTheRunIsMadeAgain) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    EXPECT_EQ(Log::io_printf("before"), 1);
    // ReadFile flushes, so the first line is certainly in the old file before that file is
    // renamed.
    ASSERT_EQ(ReadFile(LogFile()).rfind(kStartBanner + "before*[", 0), 0u);
    ASSERT_EQ(std::rename(LogFile().c_str(), (dir_ + "moved").c_str()), 0);
    EXPECT_EQ(Log::io_printf("after"), 1);
    const std::string again = ReadFile(LogFile());
    // The new file starts directly with the next line: the start banner belongs to io_log_init and
    // is not repeated when the file is made again.
    EXPECT_TRUE(std::regex_match(again, std::regex(R"(after\*\[\d\d::\d\d:\d\d:\d\d\]\r\n)")))
        << again;
    EXPECT_EQ(ReadFile(dir_ + "moved").rfind(kStartBanner + "before*[", 0), 0u);
}

// ---- rotation: under the cap, whole lines, the newest kept ----

TEST_F(ShowLogTest, RotationKeepsEveryFileUnderTheCapWithWholeLines) {
    constexpr std::size_t kCap = 4096;
    constexpr int kLines = 1500;
    // The lines come to about 185 KB, some 45 times the cap, so the log rotates far more often
    // than it keeps files. The start banner is long gone by the end, which is why the pattern
    // below has no place for it.
    Log::io_log_set_limits(0, kCap);
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    for (int i = 0; i < kLines; ++i) {
        // Lengths from 27 to 226 bytes, so lines end at every offset of a file.
        ASSERT_EQ(Log::io_printf("rot %05d %s", i,
                                 std::string(static_cast<std::size_t>(i % 200), 'r').c_str()),
                  1);
    }
    ASSERT_TRUE(Log::io_log_flush());
    Stdout();

    // Oldest first, so that the line numbers run on from one file to the next while the loop goes
    // through them.
    const std::vector<std::string> names = {DatedName() + ".3", DatedName() + ".2",
                                            DatedName() + ".1", DatedName()};
    std::vector<std::string> entries = DirectoryEntries(dir_);
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected) << "the live file and three rotated ones, no more";

    const std::regex shape(R"(rot (\d{5}) r*\*\[\d\d::\d\d:\d\d:\d\d\])");
    std::size_t total = 0;
    // -1 until the first line has been read: the oldest lines were rotated away, so the number at
    // which the kept ones begin is not known beforehand.
    int next = -1;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string text = ReadFileNow(dir_ + name);
        total += text.size();
        EXPECT_LE(text.size(), kCap);
        if (name != DatedName()) {
            // The longest line is 226 bytes, so a file that could not take the next line holds at
            // least 3871 of its 4096 bytes. The live file is left out because it may have been
            // started just now.
            EXPECT_GT(text.size(), kCap - 227) << "rotated only when the next line did not fit";
        }
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "a line torn across files";
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos);
            const std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
            const int number = std::stoi(m[1].str());
            if (next >= 0) {
                EXPECT_EQ(number, next) << "lines lost or out of order";
            }
            next = number + 1;
        }
    }
    // The last line is number 1499, so next must stand at 1500. Together with the check inside the
    // loop this shows an unbroken run from the oldest kept line to the newest.
    EXPECT_EQ(next, kLines) << "the newest line is in the live file";
    EXPECT_LE(total, 4 * kCap);
}

// ---- the queue: many threads, a second io_log_init, a full queue, the exit banner ----

TEST_F(ShowLogTest, LinesFromManyThreadsLandWholeAndInEachThreadsOrder) {
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    // A line is at most 122 bytes here, so the 4000 lines need less than half a megabyte and fit
    // even if the writer does not run until all are queued.
    Log::io_log_set_limits(std::size_t{4} << 20, 0);
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    // The counter runs on through the whole process, so the tests compare it with its value at the
    // start and never with zero.
    const std::uint64_t droppedBefore = Log::io_log_stats().dropped;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Log::io_printf("T%d %05d %s", t, i,
                               std::string(static_cast<std::size_t>(i % 97), 'x').c_str());
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    const std::string out = Stdout();
    const std::string file = ReadFile(LogFile());
    ASSERT_EQ(file.rfind(kStartBanner, 0), 0u);
    EXPECT_EQ(out, file.substr(kStartBanner.size())) << "standard output has the same lines";
    EXPECT_EQ(Log::io_log_stats().dropped, droppedBefore);

    std::istringstream lines(file.substr(kStartBanner.size()));
    const std::regex shape(R"(T(\d) (\d{5}) (x*)\*\[\d\d::\d\d:\d\d:\d\d\]\r)");
    std::vector<int> next(kThreads, 0);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << "torn line: " << line;
        const int t = std::stoi(m[1].str());
        const int i = std::stoi(m[2].str());
        ASSERT_LT(t, kThreads);
        // Lines of different threads may mix in any order, but the numbers of one thread must rise
        // by one each time. next holds the number expected from each thread, and the final
        // comparison shows that none stopped short of 500.
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t << " out of order";
        EXPECT_EQ(m[3].length(), i % 97);
        next[static_cast<std::size_t>(t)] = i + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// io_log_init again and again while threads log: no crash, no race, every line whole, and each
// run's file starts with its banner. With the default queue and with one so small that the
// writer must drop lines and say so (as it does on a loaded machine with the default).
TEST_F(ShowLogTest, SecondInitWhileThreadsLogIsSafe) {
    constexpr int kThreads = 4;
    constexpr int kSwitches = 40;
    // The line forms that may appear, in this order: the two banners, io_printf, io_printf_time,
    // io_log and the writer's own report of dropped lines. Anything else in the files is a torn or
    // mixed line.
    const std::regex shape(
        R"(------(Start|Exit) Log System-------|T\d \d+\*\[\d\d::\d\d:\d\d:\d\d\]|)"
        R"(\[--[0-9:.]+--\]\*T\d \d+|\[T\]:t\(\d\): line|)"
        R"(ShowLog : \d+ log lines dropped  \*\[\d\d::\d\d:\d\d:\d\d\])");
    for (const std::size_t queueBytes : {std::size_t{0}, std::size_t{8192}}) {
        SCOPED_TRACE(queueBytes);
        // The first round ended the fixture's capture through Stdout(), so the second round needs
        // a new one.
        if (!capturing_) {
            ::testing::internal::CaptureStdout();
            capturing_ = true;
        }
        Log::io_log_set_limits(queueBytes, 0);
        const std::string run = dir_ + std::to_string(queueBytes) + "-";
        ASSERT_EQ(::mkdir((run + "a").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((run + "b").c_str(), 0755), 0);
        std::atomic<bool> stop{false};
        std::atomic<int> logged{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; !stop.load(); ++i) {
                    logged += Log::io_printf("T%d %d", t, i);
                    logged += Log::io_printf_time("T%d %d", t, i);
                    logged += Log::io_log("T", "t", t, "line");
                }
            });
        }
        for (int i = 0; i < kSwitches; ++i) {
            // The log goes to "a/", to "b/" and off in turn. The last switch is number 39, and 39
            // % 3 is 0, so it ends on "a/".
            const char* target = i % 3 == 2 ? nullptr : (i % 3 == 0 ? "a/" : "b/");
            // Holds the text that the pointer in the next call refers to, so it must live until
            // io_log_init returns.
            const std::string directory = target == nullptr ? std::string() : run + target;
            Log::io_log_init(target != nullptr, target == nullptr ? nullptr : directory.c_str());
            if (i % 5 == 0) {
                Log::io_log_exit();
            }
        }
        // The last switch leaves the log on ("a/"). On a loaded machine the threads may not
        // have run at all while the switches went by: they log into it before they stop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (logged.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        // All threads are joined before the log is switched off, so nothing can be logged after
        // the flush and the files can be read as they are. The threads also refer to stop and
        // logged, which live in this round of the loop only.
        stop = true;
        for (std::thread& th : threads) {
            th.join();
        }
        Log::io_log_init(false, nullptr);
        ASSERT_TRUE(Log::io_log_flush());
        Stdout();
        EXPECT_GT(logged.load(), 0);

        for (const char* sub : {"a/", "b/"}) {
            SCOPED_TRACE(sub);
            const std::string text = ReadFileNow(run + sub + DatedName());
            // Each directory is chosen many times, so its file is appended to again and again. It
            // must begin with a banner, and further banners inside it are allowed by the pattern.
            ASSERT_EQ(text.rfind(kStartBanner, 0), 0u);
            ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
            std::size_t pos = 0;
            while (pos < text.size()) {
                const std::size_t end = text.find("\r\n", pos);
                ASSERT_NE(end, std::string::npos);
                ASSERT_TRUE(std::regex_match(text.substr(pos, end - pos), shape))
                    << text.substr(pos, end - pos);
                pos = end + 2;
            }
        }
    }
}

// Standard output stalled (a pipe nobody reads) holds the writer; the small queue fills and
// drops. Once the pipe is read, the writer catches up and says how many lines it dropped.
TEST_F(ShowLogTest, FullQueueDropsLinesCountsThemAndSaysSo) {
    constexpr int kLines = 4000;
    Stdout();
    // Room for 16 lines of 128 bytes, so the queue is full almost at once when the writer stands
    // still.
    Log::io_log_set_limits(2048, 0);
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    const std::uint64_t droppedBefore = Log::io_log_stats().dropped;
    StalledStdout stalled;
    ASSERT_TRUE(stalled.Ok());

    // 4000 lines of 128 bytes are far more than the pipe, stdout's buffer and the two halves
    // of the queue can hold.
    const std::string body(100, 'd');
    int results = 0;
    for (int i = 0; i < kLines; ++i) {
        results += Log::io_printf("drop %05d %s", i, body.c_str());
    }
    // Taken while nobody reads the pipe, so the drops it counts happened during the stall.
    const Log::LogStats whileStalled = Log::io_log_stats();
    // Must come before the flush: the flush waits for the writer, and the writer waits for room in
    // the pipe.
    stalled.Drain();
    const bool flushed = Log::io_log_flush();
    // Puts the real standard output back before the first check, so that failure messages are seen
    // and do not end up in the pipe.
    const std::string printed = stalled.Restore();

    ASSERT_TRUE(flushed);
    EXPECT_EQ(results, kLines) << "a dropped line still counts as logged";
    EXPECT_GT(whileStalled.dropped, droppedBefore);
    const std::string file = ReadFile(LogFile());
    ASSERT_EQ(file.rfind(kStartBanner, 0), 0u);
    EXPECT_EQ(printed, file.substr(kStartBanner.size())) << "standard output has the same lines";

    std::istringstream lines(file.substr(kStartBanner.size()));
    const std::regex kept(R"(drop (\d{5}) d{100}\*\[\d\d::\d\d:\d\d:\d\d\]\r)");
    const std::regex report(R"(ShowLog : (\d+) log lines dropped  \*\[\d\d::\d\d:\d\d:\d\d\]\r)");
    int last = -1;
    unsigned long long keptLines = 0;
    unsigned long long reported = 0;
    int reports = 0;
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, report)) {
            // Lines are dropped only once the queue is full, so at least one kept line has to
            // stand before a report.
            EXPECT_GE(last, 0) << "a report comes after the lines it follows";
            reported += std::stoull(m[1].str());
            ++reports;
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, m, kept)) << line;
        const int number = std::stoi(m[1].str());
        // Gaps are expected where lines were dropped, so numbers must rise but need not follow
        // each other.
        EXPECT_GT(number, last) << "lines out of order";
        last = number;
        ++keptLines;
    }
    EXPECT_GE(reports, 1);
    // For example 100 written lines need reports that add up to 3900. The next check ties the same
    // sum to the counter, so no drop goes unreported.
    EXPECT_EQ(keptLines + reported, static_cast<unsigned long long>(kLines))
        << "every line is either written or counted";
    EXPECT_EQ(reported, Log::io_log_stats().dropped - droppedBefore);
}

// Standard output is a pipe whose reader is gone: the log's write fails with EPIPE on its own
// thread, which blocks signals, so SIGPIPE does not end the process; the file still gets it all.
TEST_F(ShowLogTest, StandardOutputWithoutAReaderDoesNotEndTheProcess) {
    Stdout();
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    // Earlier output must leave through the real descriptor; after the dup2 it would be lost in
    // the broken pipe.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
    ::close(fds[1]);
    for (int i = 0; i < 100; ++i) {
        Log::io_printf("no reader %d", i);
    }
    const bool flushed = Log::io_log_flush();
    std::fflush(stdout);
    // The failed writes leave the stream's error flag set, which would otherwise stay on stdout
    // for the tests that follow.
    std::clearerr(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_TRUE(flushed);
    const std::string file = ReadFile(LogFile());
    // The 100 lines and the start banner.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 101) << file.substr(0, 200);
}

// io_log_init returns only once the previous file has all its lines and is closed: the caller
// may remove its directory at once, and nothing makes the file again.
TEST_F(ShowLogTest, NextInitLeavesThePreviousFileCompleteAndClosed) {
    constexpr int kLines = 3000;
    struct Case {
        const char* name;
        bool enable;
        const char* next; // directory of the next io_log_init, below the case's directory
    };
    const Case cases[] = {
        {"switched off", false, nullptr},
        {"switched to another directory", true, "next/"},
    };
    Stdout();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each row, since the one before has been removed by then.
        const std::string first = dir_ + "first" + std::to_string(index++) + "/";
        ASSERT_EQ(::mkdir(first.c_str(), 0755), 0);
        ::mkdir((dir_ + "next").c_str(), 0755);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(Log::io_log_init(true, first.c_str()), 1);
        for (int i = 0; i < kLines; ++i) {
            Log::io_printf("before the switch %d", i);
        }
        const std::string next = c.next == nullptr ? std::string() : dir_ + c.next;
        Log::io_log_init(c.enable, c.next == nullptr ? nullptr : next.c_str());
        // Read without a flush on purpose: ReadFile would write any leftover lines itself and hide
        // that io_log_init had returned too early.
        const std::string text = ReadFileNow(first + DatedName());
        std::system(("rm -rf '" + first + "'").c_str());
        // Gives a late write the time to happen. If the writer still held a line for the old file,
        // it would make the file again now, before the check below looks for it.
        const bool flushed = Log::io_log_flush();
        ::testing::internal::GetCapturedStdout();

        EXPECT_TRUE(flushed);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kLines + 1)
            << "lines queued before io_log_init are missing from the old file";
        EXPECT_FALSE(Exists(first)) << "the old file was made again in the removed directory";
    }
}

// io_log_exit itself waits for the queue: its banner follows every line logged before it.
TEST_F(ShowLogTest, ExitBannerFollowsEveryQueuedLine) {
    constexpr int kLines = 2000;
    Stdout();
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    // The writer is held on standard output while the lines queue up behind it, and only
    // gets going while io_log_exit runs.
    StalledStdout stalled;
    // The lines are 28 bytes each, 56,000 in all, far more than the 4096-byte pipe takes, so the
    // writer cannot have finished when io_log_exit is called.
    ASSERT_TRUE(stalled.Ok());
    for (int i = 0; i < kLines; ++i) {
        Log::io_printf("queued %04d", i);
    }
    // Without a reader the writer could not go on, and io_log_exit would wait for it.
    stalled.Drain();
    Log::io_log_exit();
    // No flush here: that the file is complete must be the work of io_log_exit alone.
    const std::string file = ReadFileNow(LogFile());
    const Log::LogStats stats = Log::io_log_stats();
    stalled.Restore();
    std::vector<std::string> lines;
    // Cuts the text after each CR LF and keeps the two bytes, so that the first and last pieces
    // compare directly with the banners.
    for (std::size_t pos = 0, end; (end = file.find("\r\n", pos)) != std::string::npos;
         pos = end + 2) {
        lines.push_back(file.substr(pos, end - pos + 2));
    }
    // Start banner, 2000 lines and exit banner make 2002. This is an ASSERT because the checks
    // below index into the list; line i stands at i + 1, behind the start banner.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines) + 2) << file.substr(0, 200);
    EXPECT_EQ(lines.front(), kStartBanner);
    EXPECT_EQ(lines.back(), kExitBanner);
    for (int i = 0; i < kLines; ++i) {
        char start[32];
        std::snprintf(start, sizeof start, "queued %04d*[", i);
        EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1].rfind(start, 0), 0u) << start;
    }
    // Nothing is left waiting: what was put into the queue has been written by the time
    // io_log_exit returns.
    EXPECT_EQ(stats.written, stats.queued);
}

// ---- device text in a line: escaped where it enters ----

TEST(LogEscape, DeviceTextIsEscapedWhereItEntersALine) {
    struct Case {
        const char* name;
        std::string text;
        // The most bytes read from the text, as for a fixed slot in a device record that may lack
        // its NUL. Reading ends at a NUL or at this bound, whichever comes first.
        std::size_t maxLength;
        // An escape turns one byte into four characters, so a slot of 32 needs at most 32 * 4 + 1
        // = 129 with the NUL. With 7 there is room for "ab", one escape and the NUL, and the next
        // escape is left out whole.
        std::size_t outSize;
        const char* escaped;
    };
    // Some texts are split into two literals because a hexadecimal escape takes in every hex digit
    // that follows: "\xa8b" would be read as one value and not as a byte and the letter b.
    const Case cases[] = {
        {"plain text passes", "nas-one 10.0.0.1", 32, 129, "nas-one 10.0.0.1"},
        {"CR LF forging a line", "a\r\nForged*[01::00:00:00]", 32, 129,
         "a\\x0D\\x0AForged*[01::00:00:00]"},
        {"tab, DEL and escape", std::string("\t\x7f\x1b[2J"), 32, 129, "\\x09\\x7F\\x1B[2J"},
        {"the backslash itself", "a\\x0D", 32, 129, "a\\x5Cx0D"},
        {"printable neighbours of the controls", " ~", 32, 129, " ~"},
        {"UTF-8 letters pass", "caf\xc3\xa9 \xe6\x97\xa5", 32, 129, "caf\xc3\xa9 \xe6\x97\xa5"},
        {"four-byte character passes", "\xf0\x9f\x98\x80", 32, 129, "\xf0\x9f\x98\x80"},
        {"right-to-left override", "abc\xe2\x80\xaegnp.exe", 32, 129, "abc\\xE2\\x80\\xAEgnp.exe"},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         32, 129, "a\\xE2\\x80\\xA8b"},
        {"C1 next line",
         "a\xc2\x85"
         "b",
         32, 129, "a\\xC2\\x85b"},
        {"zero width space and byte order mark", "\xe2\x80\x8b\xef\xbb\xbf", 32, 129,
         "\\xE2\\x80\\x8B\\xEF\\xBB\\xBF"},
        {"byte that is not UTF-8",
         "a\xff"
         "b",
         32, 129, "a\\xFFb"},
        {"overlong slash", "\xc0\xaf", 32, 129, "\\xC0\\xAF"},
        {"surrogate", "\xed\xa0\x80", 32, 129, "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 32, 129, "\\xF4\\x90\\x80\\x80"},
        {"sequence cut by the end", "a\xe6\x97", 32, 129, "a\\xE6\\x97"},
        {"sequence cut by the slot bound", "ab\xc3\xa9", 3, 129, "ab\\xC3"},
        {"ends at the NUL", std::string("ab\0\r\n", 5), 32, 129, "ab"},
        {"a slot without its NUL stops at its size", std::string(40, 'z'), 32, 129,
         "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
        {"every byte of a full slot escaped fits", std::string(32, '\n'), 32, 129,
         "\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A"
         "\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A\\x0A"},
        {"small output cuts at a whole escape", "ab\r\n", 32, 7, "ab\\x0D"},
        {"small output cuts at a whole character", "a\xc3\xa9", 32, 3, "a"},
        {"empty text", "", 32, 129, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with '#' so that the terminating NUL must come from the call itself and cannot be
        // a zero that was there before.
        std::vector<char> out(c.outSize, '#');
        const char* result = Log::io_log_escape(c.text.data(), c.maxLength, out.data(), out.size());
        EXPECT_EQ(result, out.data());
        EXPECT_EQ(std::string(result), c.escaped);
    }
    char small[1] = {'#'};
    EXPECT_STREQ(Log::io_log_escape(nullptr, 32, small, sizeof small), "");
    // Even with no buffer to write to, the result is not null, so it can be passed on to a "%s" as
    // it is.
    EXPECT_STREQ(Log::io_log_escape("x", 32, nullptr, 0), "");
}

// The hand-off's line carries a device's id and address: CR LF in them cannot start a line.
TEST_F(ShowLogTest, HandOffLineEscapesDeviceText) {
    ASSERT_EQ(Log::io_log_init(true, dir_.c_str()), 1);
    deviceinfo device;
    // Zeroes the whole record, so fields that are not set below do not hold leftover bytes, and
    // the two texts are terminated.
    std::memset(static_cast<void*>(&device), 0, sizeof device);
    std::strcpy(device.id, "id\r\n------Exit Log System---");
    std::strcpy(device.ip, "10.0.0.9\r\nx");
    CSearchDeviceClient::HandleDeviceMessage(&device, sizeof device, 1900);
    const std::string out = Stdout();
    const std::string file = ReadFile(LogFile()).substr(kStartBanner.size());
    EXPECT_EQ(out, file);
    // The call logs four lines. Passed through raw, the line feeds in the id and the address would
    // each begin another line and raise the count.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 4) << file;
    EXPECT_NE(file.find("Handle 1900 : Search 1900 Thread Find Device ID : "
                        "id\\x0D\\x0A------Exit Log System---, IP : 10.0.0.9\\x0D\\x0Ax  *["),
              std::string::npos)
        << file;
}

// ---- get_curtime ----

TEST(GetCurtime, TimeOfDayWithAndWithoutMicroseconds) {
    using namespace boost::posix_time;
    using boost::gregorian::date;
    // time_of_day_text takes the moment as an argument, so these results do not depend on the
    // clock. The date does not appear in the text; the fraction is left out when it is zero and
    // otherwise padded to six digits, so 4211 microseconds become ".004211".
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
    // The minute may turn during the call, so the text may match the time before it or the time
    // after it. The first five characters are hour and minute.
    const std::string before = hourAndMinute();
    const std::string text = Log::get_curtime();
    const std::string after = hourAndMinute();
    ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d\d:\d\d:\d\d(\.\d{6})?)"))) << text;
    const std::string shown = text.substr(0, 5);
    EXPECT_TRUE(shown == before || shown == after) << text << " local " << before;
}

} // namespace
