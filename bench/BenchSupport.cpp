// BenchSupport.cpp - fixture loading and standard-output redirection for the benchmarks.
#include "BenchSupport.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace BenchSupport {

namespace {

std::string FixturePath(const std::string& relativePath) {
    return std::string(NASSCOUT_FIXTURE_DIR) + "/" + relativePath;
}

} // namespace

bool ReadFixture(const std::string& relativePath, std::string& contents) {
    std::ifstream in(FixturePath(relativePath), std::ios::binary);
    if (!in) {
        return false;
    }
    // Stream buffer iterators copy raw bytes, white space and NULs included, and replace what
    // contents held. When the open fails, contents stays untouched.
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string ExpectedResult(const std::string& fieldsRelativePath) {
    std::ifstream in(FixturePath(fieldsRelativePath));
    std::string line;
    const std::string key = "result=";
    while (std::getline(in, line)) {
        // The key must start the line, and the first match wins: "result=0" yields "0". A line
        // shorter than the key simply does not match.
        if (line.compare(0, key.size(), key) == 0) {
            return line.substr(key.size());
        }
    }
    return std::string();
}

StdoutToDevNull::StdoutToDevNull() : m_nSavedFd(-1) {
    // Text still buffered belongs to the old output, so it must leave before descriptor 1 is
    // switched.
    std::fflush(stdout);
    m_nSavedFd = ::dup(STDOUT_FILENO);
    const int nNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nNull >= 0) {
        ::dup2(nNull, STDOUT_FILENO);
        ::close(nNull);
    }
}

StdoutToDevNull::~StdoutToDevNull() {
    // Flushed while descriptor 1 still points to /dev/null; otherwise text buffered during the
    // redirection would appear on the restored output.
    std::fflush(stdout);
    if (m_nSavedFd >= 0) {
        ::dup2(m_nSavedFd, STDOUT_FILENO);
        ::close(m_nSavedFd);
    }
}

} // namespace BenchSupport
