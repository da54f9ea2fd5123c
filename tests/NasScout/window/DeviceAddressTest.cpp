// DeviceAddress: canonical addresses, the addresses never opened, local subnets and the claims
// that need the user's yes.
#include "DeviceAddress.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using DeviceAddress::LocalNetwork;
using DeviceAddress::Refusal;

// Puts the first octet in the top byte, so Ip(10, 77, 1, 1) is 0x0A4D0101 and addresses compare in
// their usual order. Each argument must be 0 to 255; a larger one would spill into the octet
// before it.
constexpr std::uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// A machine on 10.77.1.1/24 and 10.77.3.7/31, with loopback.
const std::vector<LocalNetwork> kNetworks = {
    {Ip(127, 0, 0, 1), Ip(255, 0, 0, 0), QStringLiteral("lo")},
    {Ip(10, 77, 1, 1), Ip(255, 255, 255, 0), QStringLiteral("lan1")},
    {Ip(10, 77, 3, 7), Ip(255, 255, 255, 254), QStringLiteral("p2p")},
};

TEST(DeviceAddress, OnlyCanonicalDottedTextIsAnAddress) {
    EXPECT_EQ(DeviceAddress::parse(QStringLiteral("10.0.0.9")), Ip(10, 0, 0, 9));
    EXPECT_EQ(DeviceAddress::parse(QStringLiteral("255.255.255.255")), 0xFFFFFFFFu);
    for (const char* text : {"", "010.0.0.9", "10.9", "10.0.0.9 ", " 10.0.0.9", "10.0.0.256",
                             "10.0.0.9.1", "0x0a.0.0.9", "10.0.0.9/24", "::1"})
        EXPECT_FALSE(DeviceAddress::parse(QString::fromLatin1(text))) << text;
    // Kept out of the list above because fromLatin1 cannot produce this character. QChar::isDigit
    // accepts it, so a parser has to test for ASCII digits.
    EXPECT_FALSE(DeviceAddress::parse(QStringLiteral("10.0.0.\u0669"))); // Arabic-Indic nine
}

struct RefusalCase {
    std::uint32_t address;
    Refusal refusal;
};

// Named by its address, so that the test's name is the same in every build.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << (c.address >> 24) << '.' << ((c.address >> 16) & 0xFF) << '.'
        << ((c.address >> 8) & 0xFF) << '.' << (c.address & 0xFF);
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The address goes in as a number, together with the networks of the machine described above.
TEST_P(Refusals, AddressesNoDeviceCanHaveAreRefused) {
    EXPECT_EQ(DeviceAddress::refusal(GetParam().address, kNetworks), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, Refusals,
    ::testing::Values(RefusalCase{Ip(0, 0, 0, 0), Refusal::Unspecified},
                      RefusalCase{Ip(0, 255, 255, 255), Refusal::Unspecified},
                      RefusalCase{Ip(1, 0, 0, 0), Refusal::None},
                      RefusalCase{Ip(126, 255, 255, 255), Refusal::None},
                      RefusalCase{Ip(127, 0, 0, 1), Refusal::Loopback},
                      RefusalCase{Ip(127, 255, 255, 255), Refusal::Loopback},
                      RefusalCase{Ip(128, 0, 0, 0), Refusal::None},
                      RefusalCase{Ip(223, 255, 255, 255), Refusal::None},
                      RefusalCase{Ip(224, 0, 0, 0), Refusal::Multicast},
                      RefusalCase{Ip(239, 143, 255, 250), Refusal::Multicast},
                      RefusalCase{Ip(239, 255, 255, 255), Refusal::Multicast},
                      RefusalCase{Ip(240, 0, 0, 0), Refusal::Reserved},
                      RefusalCase{Ip(255, 255, 255, 254), Refusal::Reserved},
                      RefusalCase{Ip(255, 255, 255, 255), Refusal::Broadcast},
                      // The broadcast address of a local subnet, and its neighbours.
                      RefusalCase{Ip(10, 77, 1, 254), Refusal::None},
                      RefusalCase{Ip(10, 77, 1, 255), Refusal::Broadcast},
                      RefusalCase{Ip(10, 77, 2, 0), Refusal::None},
                      // Not a local subnet: its broadcast address is not known here.
                      RefusalCase{Ip(10, 77, 2, 255), Refusal::None},
                      // A /31 has no broadcast address: both are hosts.
                      RefusalCase{Ip(10, 77, 3, 7), Refusal::None},
                      RefusalCase{Ip(10, 77, 3, 6), Refusal::None}));

TEST(DeviceAddress, LocalSubnetsHoldTheirAddressesOnly) {
    EXPECT_TRUE(DeviceAddress::onLocalSubnet(Ip(10, 77, 1, 10), kNetworks));
    EXPECT_TRUE(DeviceAddress::onLocalSubnet(Ip(10, 77, 3, 6), kNetworks));
    EXPECT_FALSE(DeviceAddress::onLocalSubnet(Ip(10, 77, 3, 8), kNetworks));
    EXPECT_FALSE(DeviceAddress::onLocalSubnet(Ip(10, 77, 2, 10), kNetworks));
    // Without networks no address is local, not even one that lan1 would hold.
    EXPECT_FALSE(DeviceAddress::onLocalSubnet(Ip(10, 77, 1, 10), {}));
}

// claimed is the address a device gives for itself, sender the one its message came from; an empty
// sender stands for unknown.
struct ClaimCase {
    const char* claimed;
    const char* sender;
    bool doubtful;
};

// The case as its test's name shows it ("10.77.1.11 from 10.77.1.10"): the same in every build,
// not the struct's bytes with its pointers.
void PrintTo(const ClaimCase& c, std::ostream* out) {
    *out << c.claimed << " from " << (*c.sender != '\0' ? c.sender : "an unknown sender");
}

class Claims : public ::testing::TestWithParam<ClaimCase> {};

TEST(DeviceAddress, ClaimCasesPrintAsTextNotBytes) {
    const ClaimCase c{"192.0.2.5", "", false};
    EXPECT_EQ(::testing::PrintToString(c), "192.0.2.5 from an unknown sender");
}

// Three things each clear a claim: it equals the sender, it lies on a local subnet, or the sender
// is unknown. Text that is no address is doubtful when the sender is known.
TEST_P(Claims, OnlyAClaimNeitherSentNorLocalIsDoubtful) {
    const ClaimCase& c = GetParam();
    EXPECT_EQ(DeviceAddress::claimIsDoubtful(QString::fromLatin1(c.claimed),
                                             QString::fromLatin1(c.sender), kNetworks),
              c.doubtful)
        << c.claimed << " from " << c.sender;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, Claims,
    ::testing::Values(ClaimCase{"10.77.1.10", "10.77.1.10", false}, // the sender itself
                      ClaimCase{"10.77.1.11", "10.77.1.10", false}, // another local address
                      ClaimCase{"192.0.2.5", "192.0.2.5", false},   // routed, and the sender
                      ClaimCase{"192.0.2.5", "10.77.1.10", true},   // elsewhere, not the sender
                      ClaimCase{"10.77.2.10", "10.77.1.10", true},  // a subnet not ours
                      ClaimCase{"192.0.2.5", "", false},            // the sender is not known
                      ClaimCase{"not an address", "10.77.1.10", true}));

// A published device's sender is an address of the other site's network: only the claim
// counts. This machine's own addresses are doubtful whenever another sender claims them.
TEST(DeviceAddress, DoubtNamesWhyAClaimNeedsAYes) {
    using DeviceAddress::Doubt;
    struct Case {
        const char* claimed;
        const char* sender;
        bool published;
        Doubt doubt;
    };
    const Case cases[] = {
        {"10.77.1.10", "10.77.1.10", false, Doubt::None},
        {"192.0.2.5", "10.77.1.10", false, Doubt::OffSubnet},
        {"10.77.1.1", "10.77.1.50", false, Doubt::OwnAddress},
        {"10.77.3.7", "10.77.1.50", false, Doubt::OwnAddress},
        {"10.77.1.1", "10.77.1.1", false, Doubt::None}, // this machine answering itself
        {"10.77.1.2", "10.77.1.50", false, Doubt::None},
        {"10.77.1.1", "", false, Doubt::None},
        {"192.0.2.5", "192.0.2.5", true, Doubt::PublishedRemote},
        {"192.0.2.5", "", true, Doubt::PublishedRemote},
        {"not an address", "", true, Doubt::PublishedRemote},
        {"10.77.1.20", "10.77.1.20", true, Doubt::None},
        {"10.77.1.20", "192.0.2.5", true, Doubt::None},
        {"10.77.1.1", "10.77.1.1", true, Doubt::PublishedOwn},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceAddress::claimDoubt(QString::fromLatin1(c.claimed),
                                            QString::fromLatin1(c.sender), c.published, kNetworks),
                  c.doubt)
            << c.claimed << " from " << c.sender << (c.published ? " published" : "");
    }
}

} // namespace
