// BenchSupport.h - small helpers shared by the benchmark programs: fixture loading and a
// scoped redirection of standard output, so that the lines the library and the registry print
// for every record do not flood the report (and cost what writing to /dev/null costs).
//
// Threads: main thread only (the benchmarks here run single-threaded).
#pragma once

#include <string>

namespace BenchSupport {

// Whole contents of a file below the fixture directory (relative path); false when unreadable.
bool ReadFixture(const std::string& relativePath, std::string& contents);

// The "result=" value of a fixture's .fields file, or an empty text when there is none.
std::string ExpectedResult(const std::string& fieldsRelativePath);

// Sends file descriptor 1 to /dev/null for the lifetime of the object; restores it after.
class StdoutToDevNull {
public:
    StdoutToDevNull();
    ~StdoutToDevNull();
    StdoutToDevNull(const StdoutToDevNull&) = delete;
    StdoutToDevNull& operator=(const StdoutToDevNull&) = delete;

private:
    int m_nSavedFd;
};

} // namespace BenchSupport
