// LogFile.h - the log's file on disk: opened once, never through a symbolic link and only when
// it is a regular file, created 0644, appended with whole lines, and rotated by size: before a
// line would take the file past its cap, "<name>.2" becomes "<name>.3" (the old .3 goes),
// ".1" becomes ".2", the file becomes ".1", and a fresh file is started.
//
// Threads: one thread at a time (the log's writer thread owns it).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>

class CLogFile {
public:
    // 10 MiB per file: days of a busy --watch fit, and three old files keep the last hours.
    static constexpr std::size_t kDefaultCap = std::size_t{10} << 20;
    // The smallest cap: any one line (at most 1023 bytes) fits into a fresh file.
    static constexpr std::size_t kMinimumCap = 1024;
    // Rotated files kept beside the live one: ".1" (newest) to ".3" (oldest).
    static constexpr int kKeptFiles = 3;
    // Open's result when the path names something other than a regular file.
    static constexpr int kNotRegularFile = -1;

    CLogFile() = default;
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Names the file and opens it for appending, creating it when missing. 0 when open, else
    // an errno value or kNotRegularFile. An empty path only closes.
    int Open(const std::string& path);
    void Close();
    // Makes sure the file at the path is the one held open: after someone removed, renamed or
    // replaced it, the path is opened again. 0 when a file is open, else as Open.
    int Ensure();
    // Appends the lines in order, each whole, rotating before a line that would pass the cap.
    // 0 when all were written, else an errno value (the rest of the lines is lost).
    int Append(const iovec* lines, std::size_t count);

    void SetCap(std::size_t bytes);
    bool IsOpen() const { return m_nFd >= 0; }
    const std::string& Path() const { return m_strPath; }
    // Words for a result of Open, Ensure or Append.
    static std::string Describe(int error);

private:
    int OpenPath();
    int Rotate();
    int WriteAll(const iovec* lines, std::size_t count);

    std::string m_strPath;
    int m_nFd = -1;
    dev_t m_nDevice = 0;
    ino_t m_nInode = 0;
    std::size_t m_nSize = 0;
    std::size_t m_nCap = kDefaultCap;
};
