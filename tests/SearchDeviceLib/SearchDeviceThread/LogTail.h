// LogTail.h - reads back the library's log in tests: the messages appended since a mark, with
// the log's own time stamp and line end taken off, trailing blanks kept.
//
// The first LogTail of a process switches logging on into a fresh directory under /tmp.
#pragma once

#include "ShowLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

class LogTail {
public:
    LogTail() : start_(Read().size()) {}

    // Whole messages appended since this LogTail was made, in order.
    std::vector<std::string> Messages() const {
        const std::string text = Read();
        std::vector<std::string> out;
        static const std::regex stamp(R"(\*\[\d\d::\d\d:\d\d:\d\d\]$)");
        std::size_t pos = start_;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos)
                break;
            std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            std::smatch m;
            if (std::regex_search(line, m, stamp))
                out.push_back(line.substr(0, static_cast<std::size_t>(m.position(0))));
        }
        return out;
    }

    // The messages that begin with prefix, in order.
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& m : Messages())
            if (m.compare(0, prefix.size(), prefix) == 0)
                out.push_back(m);
        return out;
    }

    // Waits up to the deadline until message has been logged since the mark.
    bool WaitFor(const std::string& message,
                 std::chrono::milliseconds deadline = std::chrono::seconds(5)) const {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            for (const std::string& m : Messages())
                if (m == message)
                    return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static const std::string& Directory() {
        // Never destroyed: the clean-up at exit still needs it.
        static const std::string* const dir = new std::string([] {
            char tmpl[] = "/tmp/nasscout-log-XXXXXX";
            if (::mkdtemp(tmpl) == nullptr) {
                ADD_FAILURE() << "cannot make a log directory under /tmp";
                return std::string();
            }
            std::string d = std::string(tmpl) + "/";
            SearchDeviceShowLog::io_log_init(true, d.c_str());
            std::atexit(RemoveDirectory);
            return d;
        }());
        return *dir;
    }

private:
    static void RemoveDirectory() {
        const std::string& dir = Directory();
        if (dir.empty())
            return;
        // Off first: the log closes its file and makes it no more.
        SearchDeviceShowLog::io_log_init(false, nullptr);
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..")
                    ::unlink((dir + name).c_str());
            }
            ::closedir(d);
        }
        ::rmdir(dir.c_str());
    }

    // The log file is the one dated file in the directory.
    static std::string Read() {
        const std::string& dir = Directory();
        SearchDeviceShowLog::io_log_flush();
        if (dir.empty())
            return std::string();
        std::string file;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 19 &&
                    name.compare(name.size() - 19, 19, "SearchDeviceLog.txt") == 0)
                    file = dir + name;
            }
            ::closedir(d);
        }
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::size_t start_;
};
