// Trial binds of UDP ports and the hint they give. Runs in a network namespace of its own.
#include "PortProbe.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(PortProbeTest, FreeAndTakenPorts) {
    constexpr std::uint16_t kPort = 1900;
    EXPECT_EQ(ProbeUdpPort(kPort), PortState::Free);
    // The probe closed its socket: the port is still free.
    EXPECT_EQ(ProbeUdpPort(kPort), PortState::Free);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(ProbeUdpPort(kPort), PortState::InUse);
    close(fd);
    EXPECT_EQ(ProbeUdpPort(kPort), PortState::Free);
}

TEST(PortProbeTest, HintNamesThePortsAndWhatToDo) {
    struct Case {
        PortState broadcast, multicast;
        std::vector<std::string> vContains;
        std::vector<std::string> vAbsent;
    };
    const Case cases[] = {
        {PortState::Free, PortState::Free, {}, {}},
        {PortState::NoPrivilege,
         PortState::Free,
         {"UDP port 67", "needs privilege", "sudo setcap cap_net_bind_service=+ep /opt/ns/cli.",
          "answer only the broadcast probe are missed"},
         {"1900", "Stop the other program"}},
        // Port 1900 held costs only the announcements: the answers come to the other workers.
        {PortState::Free,
         PortState::InUse,
         {"UDP port 1900", "in use", "Stop the other program",
          "answers to the search still arrive through the other workers", "only the announcements"},
         {"port 67", "setcap", "missed"}},
        {PortState::NoPrivilege,
         PortState::InUse,
         {"UDP port 67", "UDP port 1900", "setcap", "Stop the other program"},
         {}},
        {PortState::Failed, PortState::Free, {"UDP port 67", "cannot be bound"}, {"setcap"}},
    };
    for (const Case& c : cases) {
        const std::string strHint = BindHint(67, c.broadcast, 1900, c.multicast, "/opt/ns/cli");
        SCOPED_TRACE(strHint);
        if (c.vContains.empty()) {
            EXPECT_EQ(strHint, "");
            continue;
        }
        EXPECT_EQ(strHint.find('\n'), strHint.size() - 1) << "one line";
        for (const std::string& s : c.vContains)
            EXPECT_NE(strHint.find(s), std::string::npos) << s;
        for (const std::string& s : c.vAbsent)
            EXPECT_EQ(strHint.find(s), std::string::npos) << s;
    }
    // Without the program's path the command still works from a shell that finds it.
    EXPECT_NE(BindHint(67, PortState::NoPrivilege, 1900, PortState::Free, "")
                  .find("setcap cap_net_bind_service=+ep $(command -v nasscout-cli)"),
              std::string::npos);
}

TEST(PortProbeTest, PrivilegeHintNamesTheProgramAsAShellWord) {
    struct Case {
        std::string strPath;
        std::string strAdvice; // what follows "=+ep " in the hint
    };
    const Case cases[] = {
        {"/usr/local/bin/nasscout-cli", "/usr/local/bin/nasscout-cli"},
        {"/home/me/my builds/cli/nasscout-cli", "'/home/me/my builds/cli/nasscout-cli'"},
        {"/tmp/it's/nasscout-cli", "'/tmp/it'\\''s/nasscout-cli'"},
        {"/tmp/$(reboot)/nasscout-cli", "'/tmp/$(reboot)/nasscout-cli'"},
        {"", "$(command -v nasscout-cli)"}, // /proc/self/exe could not be read
    };
    for (const Case& c : cases) {
        const std::string strHint =
            BindHint(67, PortState::NoPrivilege, 1900, PortState::Free, c.strPath);
        SCOPED_TRACE(strHint);
        EXPECT_NE(strHint.find("setcap cap_net_bind_service=+ep " + c.strAdvice + ".\n"),
                  std::string::npos);
    }
    // Only a missing privilege is answered with setcap.
    EXPECT_EQ(BindHint(67, PortState::InUse, 1900, PortState::Free, "/x/nasscout-cli")
                  .find("/x/nasscout-cli"),
              std::string::npos);
}

} // namespace
