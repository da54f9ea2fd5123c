// SsdpTestSupport.h - what the SSDP-style worker tests share: the library's log read back as
// messages, and a result callback that keeps every record it is given.
#pragma once

#include "CallbackEntries.h"
#include "CommonStruct.h"
#include "SearchDeviceClient.h"
#include "ShowLog.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace SsdpTest {

// Switches the library's log on into a fresh directory (once per process) and reads it back.
// Each message is a log line without its "*[DD::HH:MM:SS]" stamp and CR LF, trailing blanks
// kept. Tests take a Mark() first and look only at what came after it.
class LogReader {
public:
    static LogReader& Instance() {
        static LogReader reader;
        return reader;
    }

    std::size_t Mark() const { return Messages().size(); }

    std::vector<std::string> MessagesSince(std::size_t mark) const {
        std::vector<std::string> all = Messages();
        if (mark > all.size())
            mark = all.size();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    }

    std::size_t CountSince(std::size_t mark, const std::string& message) const {
        std::size_t count = 0;
        for (const std::string& m : MessagesSince(mark))
            count += m == message ? 1 : 0;
        return count;
    }

    // Count of messages since mark that begin with prefix.
    std::size_t CountPrefixSince(std::size_t mark, const std::string& prefix) const {
        std::size_t count = 0;
        for (const std::string& m : MessagesSince(mark))
            count += m.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return count;
    }

    // Waits until message has been logged count times since mark. Every wait has a deadline.
    bool WaitFor(std::size_t mark, const std::string& message, std::size_t count = 1,
                 std::chrono::milliseconds deadline = std::chrono::seconds(5)) const {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (CountSince(mark, message) >= count)
                return true;
            // The log has no event to wait on; it is polled briefly instead.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return CountSince(mark, message) >= count;
    }

    std::vector<std::string> Messages() const {
        SearchDeviceShowLog::io_log_flush();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        std::vector<std::string> out;
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = text.find("\r\n", begin);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(begin, end - begin);
            const std::size_t stamp = line.rfind("*[");
            if (stamp != std::string::npos)
                line.erase(stamp);
            out.push_back(line);
            begin = end + 2;
        }
        return out;
    }

    // The log goes with the process: it is switched off first, so that it closes its file and
    // no late line from a receive thread makes the file again.
    ~LogReader() {
        SearchDeviceShowLog::io_log_init(false, nullptr);
        if (!path_.empty())
            std::remove(path_.c_str());
        if (!directory_.empty())
            rmdir(directory_.c_str());
    }

private:
    LogReader() {
        char pattern[] = "/tmp/nasscout-ssdp-log-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr) {
            ADD_FAILURE() << "cannot make a log directory";
            return;
        }
        directory_ = std::string(dir) + "/";
        SearchDeviceShowLog::io_log_init(true, directory_.c_str());
        // The dated file name is the log's own; take the one file in the directory.
        if (DIR* listing = opendir(dir)) {
            while (const dirent* entry = readdir(listing)) {
                if (std::strstr(entry->d_name, "SearchDeviceLog.txt") != nullptr)
                    path_ = directory_ + entry->d_name;
            }
            closedir(listing);
        }
        if (path_.empty())
            ADD_FAILURE() << "the log file was not created in " << directory_;
    }

    std::string directory_;
    std::string path_;
};

struct Delivery {
    deviceinfo record;
    int port;
    int originKnown;            // search_dll_record_origin's result during the call
    searchdevice_origin origin; // what it gave
};

// The result callback of the tests: keeps a copy of every record with the port it came with.
class RecordSink {
public:
    // Never destroyed: receive threads may still be inside the callback when the process ends.
    static RecordSink& Instance() {
        static RecordSink* const sink = new RecordSink();
        return *sink;
    }

    void Install() { CSearchDeviceClient::SetResultCallback(&RecordSink::Callback); }

    void Reset() { deliveries_.Reset(); }

    // How long each call stays inside the callback, to widen the window in which a second
    // call could overlap it.
    void SetHold(std::chrono::milliseconds hold) { deliveries_.SetHold(hold); }

    // The most calls that were inside the callback at one time since Reset.
    int MaxInside() const { return deliveries_.MaxInside(); }

    std::vector<Delivery> Deliveries() { return deliveries_.Snapshot(); }

    // Waits until at least count records have arrived; returns what arrived by then.
    std::vector<Delivery> WaitFor(std::size_t count,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        return deliveries_.WaitFor(
            [count](const std::vector<Delivery>& got) { return got.size() >= count; }, deadline);
    }

private:
    static int Callback(void* info, int port) {
        Delivery d;
        std::memcpy(&d.record, info, sizeof d.record);
        d.port = port;
        std::memset(&d.origin, 0, sizeof d.origin);
        d.originKnown = search_dll_record_origin(&d.origin);
        Instance().deliveries_.Add(d);
        return 0;
    }

    CallbackEntries<Delivery> deliveries_;
};

} // namespace SsdpTest
