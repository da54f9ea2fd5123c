// The broker password from a file or the environment, and the site name.
#include "MqttSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Checks LoadMqttPassword, which takes the broker password from a file or else from an environment
// variable, and CheckSiteName. PasswordFile puts a file with a chosen content and mode on disk for
// the length of a test. The result tells three things apart: whether loading worked, whether a
// password was given, and whether there is a warning. The environment tests change the state of
// the whole process, so each sets the variable itself before loading.
extern char** environ;

namespace {

class PasswordFile {
public:
    PasswordFile(const std::string& strContent, mode_t mode) {
        // An array and not a pointer to a literal, because mkstemp writes the final name over the
        // X characters.
        char strTemplate[] = "/tmp/mqtt-settings-test-XXXXXX";
        const int fd = mkstemp(strTemplate);
        m_strPath = strTemplate;
        [[maybe_unused]] const ssize_t n = write(fd, strContent.data(), strContent.size());
        // mkstemp creates the file for its owner alone; fchmod then sets the exact mode, which the
        // umask does not reduce.
        fchmod(fd, mode);
        close(fd);
    }
    ~PasswordFile() { std::remove(m_strPath.c_str()); }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

TEST(MqttSettingsTest, ThePasswordIsTheFirstLineOfTheFile) {
    struct Case {
        std::string strContent;
        const char* strPassword;
    };
    // The line ending is dropped, be it a newline or a carriage return with newline, and a missing
    // one is fine. Blanks belong to the password and stay.
    const Case cases[] = {
        {"s3cret\n", "s3cret"},
        {"s3cret", "s3cret"},
        {"s3cret\r\nsecond line\n", "s3cret"},
        {" with blanks \n", " with blanks "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strPassword);
        PasswordFile file(c.strContent, 0600);
        const MqttPasswordResult r = LoadMqttPassword(file.Path());
        ASSERT_TRUE(r.bOk) << r.strError;
        EXPECT_TRUE(r.bGiven);
        EXPECT_EQ(r.strPassword, c.strPassword);
        EXPECT_TRUE(r.strWarning.empty()) << r.strWarning;
    }
}

TEST(MqttSettingsTest, BadPasswordFilesAreRefusedWithAReason) {
    struct Case {
        std::string strContent;
        const char* strReasonPart;
    };
    // A file with text only on its second line counts as empty, since later lines are not
    // searched. 4097 characters are one over the limit.
    const Case cases[] = {
        {"", "empty first line"},
        {"\nsecond", "empty first line"},
        {std::string(4097, 'x'), "longer than 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strReasonPart);
        PasswordFile file(c.strContent, 0600);
        const MqttPasswordResult r = LoadMqttPassword(file.Path());
        EXPECT_FALSE(r.bOk);
        EXPECT_NE(r.strError.find(c.strReasonPart), std::string::npos) << r.strError;
    }
    const MqttPasswordResult missing = LoadMqttPassword("/nonexistent/password");
    EXPECT_FALSE(missing.bOk);
    EXPECT_NE(missing.strError.find("/nonexistent/password"), std::string::npos);
    const MqttPasswordResult directory = LoadMqttPassword("/tmp");
    EXPECT_FALSE(directory.bOk);
    EXPECT_NE(directory.strError.find("not a regular file"), std::string::npos);
}

TEST(MqttSettingsTest, AFileOthersCanReadIsUsedWithAWarning) {
    PasswordFile file("s3cret\n", 0644);
    const MqttPasswordResult r = LoadMqttPassword(file.Path());
    EXPECT_TRUE(r.bOk);
    EXPECT_EQ(r.strPassword, "s3cret");
    EXPECT_NE(r.strWarning.find("chmod 600"), std::string::npos);
    // The warning may end up in a log, so it must not repeat the password.
    EXPECT_EQ(r.strWarning.find("s3cret"), std::string::npos);
}

TEST(MqttSettingsTest, TheEnvironmentPasswordIsTakenAndWipedFromTheEnvironment) {
    ASSERT_EQ(setenv(kMqttPasswordVariable, "from-env", 1), 0);
    const char* pValue = std::getenv(kMqttPasswordVariable);
    // Shows that the variable was there before the load, so that its absence afterwards is the
    // load's doing.
    ASSERT_NE(pValue, nullptr);
    const MqttPasswordResult r = LoadMqttPassword("");
    EXPECT_TRUE(r.bOk && r.bGiven);
    EXPECT_EQ(r.strPassword, "from-env");
    EXPECT_EQ(std::getenv(kMqttPasswordVariable), nullptr);
    // A null from getenv shows just that the name is gone; the walk over every entry shows that
    // the value is not left under another one.
    for (char** p = environ; *p != nullptr; ++p)
        EXPECT_EQ(std::string(*p).find("from-env"), std::string::npos) << *p;
    // Without a file or the variable there is no password.
    const MqttPasswordResult none = LoadMqttPassword("");
    EXPECT_TRUE(none.bOk);
    // No password is a valid outcome and not an error: bOk stays true and bGiven tells the
    // difference.
    EXPECT_FALSE(none.bGiven);
}

TEST(MqttSettingsTest, AFileGoesBeforeTheEnvironmentWhichIsWipedAnyway) {
    ASSERT_EQ(setenv(kMqttPasswordVariable, "from-env", 1), 0);
    PasswordFile file("from-file\n", 0600);
    const MqttPasswordResult r = LoadMqttPassword(file.Path());
    EXPECT_EQ(r.strPassword, "from-file");
    // The variable is removed even though the file supplied the password, so it does not stay
    // readable in the environment.
    EXPECT_EQ(std::getenv(kMqttPasswordVariable), nullptr);
}

TEST(MqttSettingsTest, SiteNames) {
    struct Case {
        std::string strSite;
        bool bOk;
    };
    // Slash, plus and hash are allowed in a name. 64 characters pass and 65 do not. C2 85 is valid
    // UTF-8 but encodes a control character, FF never occurs in UTF-8, and C3 at the end lacks its
    // second byte.
    const Case cases[] = {
        {"office", true},
        {"b\xC3\xBCro 2/a+b#", true},
        {std::string(64, 's'), true},
        {std::string(65, 's'), false},
        {"", false},
        {"tab\there", false},
        {"c1\xC2\x85", false},
        {"bad\xFF", false},
        {"cut\xC3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strSite);
        std::string strError;
        EXPECT_EQ(CheckSiteName(c.strSite, strError), c.bOk) << strError;
    }
    std::string strError;
    // The default has to pass the same check as a name the user gives, whatever machine the test
    // runs on.
    EXPECT_TRUE(CheckSiteName(DefaultSiteName(), strError));
}

} // namespace
