// LogFile.cpp - the log's file: safe opening, size cap and rotation.
#include "LogFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines handed to one writev; the system takes no more at once.
constexpr std::size_t kMaxLinesPerWrite = IOV_MAX;

std::string RotatedName(const std::string& path, int n) {
    return path + "." + std::to_string(n);
}

} // namespace

CLogFile::~CLogFile() {
    Close();
}

int CLogFile::Open(const std::string& path) {
    Close();
    m_strPath = path;
    if (m_strPath.empty()) {
        return ENOENT;
    }
    return OpenPath();
}

void CLogFile::Close() {
    if (m_nFd >= 0) {
        ::close(m_nFd);
        m_nFd = -1;
    }
}

// O_NOFOLLOW: a symbolic link planted under the file's name is refused, its target untouched.
// O_RDWR (as "a+") and O_NONBLOCK: a FIFO planted there opens at once, reader or not, and is
// then refused as not a regular file.
int CLogFile::OpenPath() {
    const int fd =
        ::open(m_strPath.c_str(),
               O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotRegularFile;
    }
    if (::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    m_nFd = fd;
    m_nDevice = st.st_dev;
    m_nInode = st.st_ino;
    m_nSize = static_cast<std::size_t>(st.st_size);
    return 0;
}

int CLogFile::Ensure() {
    if (m_strPath.empty()) {
        return ENOENT;
    }
    if (m_nFd >= 0) {
        struct stat named {};
        struct stat held {};
        if (::lstat(m_strPath.c_str(), &named) == 0 && named.st_dev == m_nDevice &&
            named.st_ino == m_nInode && ::fstat(m_nFd, &held) == 0) {
            // Another process may append to the same file: take its real size.
            m_nSize = static_cast<std::size_t>(held.st_size);
            return 0;
        }
        Close();
    }
    return OpenPath();
}

int CLogFile::Rotate() {
    Close();
    for (int n = kKeptFiles - 1; n >= 1; --n) {
        const std::string from = RotatedName(m_strPath, n);
        if (::rename(from.c_str(), RotatedName(m_strPath, n + 1).c_str()) != 0 && errno != ENOENT) {
            return errno;
        }
    }
    // rename moves the name itself: a link planted under any of these names is moved or
    // replaced, never followed.
    if (::rename(m_strPath.c_str(), RotatedName(m_strPath, 1).c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    return OpenPath();
}

int CLogFile::Append(const iovec* lines, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        if (m_nFd < 0) {
            return EBADF;
        }
        // The lines from i that fit under the cap, as many as one write takes.
        std::size_t end = i;
        std::size_t bytes = 0;
        while (end < count && end - i < kMaxLinesPerWrite &&
               m_nSize + bytes + lines[end].iov_len <= m_nCap) {
            bytes += lines[end].iov_len;
            ++end;
        }
        if (end == i) {
            if (m_nSize > 0) {
                if (const int error = Rotate()) {
                    return error;
                }
                continue;
            }
            end = i + 1; // a line longer than the whole cap still goes into a file of its own
        }
        if (const int error = WriteAll(lines + i, end - i)) {
            return error;
        }
        i = end;
    }
    return 0;
}

// One writev for the lines; a short write (a full disk, a signal) is completed line by line.
int CLogFile::WriteAll(const iovec* lines, std::size_t count) {
    ssize_t written;
    do {
        written = ::writev(m_nFd, lines, static_cast<int>(count));
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        return errno;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const char* base = static_cast<const char*>(lines[i].iov_base);
        std::size_t done = 0;
        if (written > 0) {
            done = static_cast<std::size_t>(written) < lines[i].iov_len
                       ? static_cast<std::size_t>(written)
                       : lines[i].iov_len;
            written -= static_cast<ssize_t>(done);
        }
        while (done < lines[i].iov_len) {
            const ssize_t n = ::write(m_nFd, base + done, lines[i].iov_len - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return n < 0 ? errno : ENOSPC;
            }
            done += static_cast<std::size_t>(n);
        }
        m_nSize += lines[i].iov_len;
    }
    return 0;
}

void CLogFile::SetCap(std::size_t bytes) {
    m_nCap = bytes < kMinimumCap ? kMinimumCap : bytes;
}

std::string CLogFile::Describe(int error) {
    switch (error) {
    case kNotRegularFile:
        return "not a regular file, refused";
    case ELOOP:
        return "a symbolic link, not followed";
    default:
        return std::strerror(error);
    }
}
