// MqttSettings.cpp - password and site name.
#include "MqttSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Gathers the password and site name for a broker connection and reports problems as a one-line
// message beside a false flag or return value. LoadMqttPassword copies the environment value out,
// wipes the environment, and only then turns to the file if one is named. DefaultSiteName puts the
// host name through CheckSiteName, so a default site obeys the same limits as a given one. Nothing
// is kept between calls except the change to the process environment.
extern char** environ;

namespace {

// A password longer than this is a wrong file (a key, a certificate), not a password.
constexpr std::size_t kMaxPasswordBytes = 4096;
constexpr std::size_t kMaxSiteBytes = 64;

void WipeEnvironmentPassword() {
    const std::size_t nName = std::strlen(kMqttPasswordVariable);
    // The whole environment is walked, so a name present twice is wiped twice. The '=' test keeps
    // a longer name that merely starts with this one from matching.
    for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
        if (std::strncmp(*p, kMqttPasswordVariable, nName) == 0 && (*p)[nName] == '=') {
            char* pValue = *p + nName + 1;
            std::memset(pValue, 0, std::strlen(pValue));
        }
    }
    // This goes last: unsetenv drops the entry from environ, and the loop could then no longer
    // find the bytes to overwrite.
    unsetenv(kMqttPasswordVariable);
}

bool ValidUtf8WithoutControls(const std::string& strText) {
    const auto* p = reinterpret_cast<const unsigned char*>(strText.data());
    const std::size_t n = strText.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                return false;
            ++i;
            continue;
        }
        std::size_t nLen = 0;
        // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only code
        // points past U+10FFFF, so they end in the refusal.
        if (c >= 0xC2 && c <= 0xDF)
            nLen = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            nLen = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            nLen = 4;
        else
            return false;
        // i is below n here, so n - i cannot wrap. A sequence cut off by the end of the text is
        // refused before p[i + k] would read past it.
        if (nLen > n - i)
            return false;
        for (std::size_t k = 1; k < nLen; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        // The second byte has tighter limits after four lead bytes: 0xE0 and 0xF0 rule out
        // overlong forms, 0xED the surrogates, 0xF4 code points above U+10FFFF. For example 0xED
        // 0xA0 0x80 (U+D800) is refused here.
        if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] > 0x9F) ||
            (c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] > 0x8F))
            return false;
        // C1 controls (U+0080 to U+009F).
        if (c == 0xC2 && p[i + 1] <= 0x9F)
            return false;
        i += nLen;
    }
    return true;
}

} // namespace

MqttPasswordResult LoadMqttPassword(const std::string& strFile) {
    MqttPasswordResult result;
    const char* strEnv = std::getenv(kMqttPasswordVariable);
    // The copy must come before the wipe, since strEnv points into the environment itself. A
    // variable that is set but empty still counts as given; when a file is named, the variable's
    // value is ignored.
    if (strFile.empty() && strEnv != nullptr) {
        result.strPassword = strEnv;
        result.bGiven = true;
    }
    WipeEnvironmentPassword();
    if (strFile.empty())
        return result;

    const int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.bOk = false;
        result.strError =
            "cannot read the password file '" + strFile + "': " + std::strerror(errno);
        return result;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            result.bOk = false;
            result.strError = "the password file '" + strFile + "' is not a regular file";
            return result;
        }
        if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0)
            result.strWarning = "the password file '" + strFile +
                                "' can be read by other users (chmod 600 '" + strFile + "')";
    }
    std::string strContent;
    char buffer[1024];
    for (;;) {
        const ssize_t nRead = read(fd, buffer, sizeof buffer);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
            break;
        strContent.append(buffer, static_cast<std::size_t>(nRead));
        // Content beyond the limit is enough to judge the first line, so a huge file is not read
        // whole: 5000 bytes without a line end stop the loop once more than 4096 are in, and the
        // length check below refuses them.
        if (strContent.size() > kMaxPasswordBytes)
            break;
    }
    close(fd);
    // Without a line end nEnd is npos and substr takes the whole content.
    const std::size_t nEnd = strContent.find('\n');
    std::string strLine = strContent.substr(0, nEnd);
    if (!strLine.empty() && strLine.back() == '\r')
        strLine.pop_back();
    if (strLine.size() > kMaxPasswordBytes) {
        result.bOk = false;
        result.strError = "the first line of the password file '" + strFile +
                          "' is longer than 4096 bytes: is it the right file?";
        return result;
    }
    if (strLine.empty()) {
        result.bOk = false;
        result.strError = "the password file '" + strFile + "' has an empty first line";
        return result;
    }
    result.strPassword = strLine;
    result.bGiven = true;
    return result;
}

std::string DefaultSiteName() {
    char strName[256] = {};
    // Passing one byte less than the zeroed buffer keeps strName terminated even when the name is
    // cut short.
    if (gethostname(strName, sizeof strName - 1) != 0 || strName[0] == '\0')
        return "nasscout";
    std::string strSite = strName;
    std::string strError;
    if (!CheckSiteName(strSite, strError))
        return "nasscout";
    return strSite;
}

bool CheckSiteName(const std::string& strSite, std::string& strError) {
    if (strSite.empty()) {
        strError = "the site name is empty";
        return false;
    }
    // Bytes count, not characters: 32 two-byte letters already fill the limit.
    if (strSite.size() > kMaxSiteBytes) {
        strError = "the site name is longer than 64 bytes";
        return false;
    }
    if (!ValidUtf8WithoutControls(strSite)) {
        strError = "the site name must be UTF-8 text without control characters";
        return false;
    }
    return true;
}
