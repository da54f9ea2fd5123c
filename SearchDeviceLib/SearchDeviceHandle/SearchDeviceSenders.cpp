// SearchDeviceSenders.cpp - the local subnets and targets the workers admit.
#include "SearchDeviceSenders.h"

#include "LocalIpv4.h"
#include "ShowLog.h"

#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

namespace CSearchDeviceSenders {

namespace {

using Clock = std::chrono::steady_clock;
// A sender not on the known subnets makes Admits list them anew at most this often.
constexpr std::chrono::seconds kRelistInterval{1};

struct Snapshot {
    std::vector<Subnet> subnets;
    std::vector<std::uint32_t> targets; // sorted
    bool known = false;                 // subnets were listed or given
    bool given = false;                 // given by SetSubnets: never listed anew
};

std::mutex g_mutex;
std::shared_ptr<const Snapshot> g_snapshot = std::make_shared<Snapshot>();
Clock::time_point g_lastListing{};
std::atomic<std::uint64_t> g_refused{0};

std::shared_ptr<const Snapshot> Current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_snapshot;
}

// Replaces one part of the snapshot under the lock; readers keep the one they hold.
template <typename Change> void Update(Change change) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto next = std::make_shared<Snapshot>(*g_snapshot);
    change(*next);
    g_snapshot = std::move(next);
}

bool OnSubnetOf(const Snapshot& s, std::uint32_t sender) {
    for (const Subnet& n : s.subnets)
        if ((sender & n.mask) == (n.address & n.mask))
            return true;
    return false;
}

bool IsTargetOf(const Snapshot& s, std::uint32_t sender) {
    return std::binary_search(s.targets.begin(), s.targets.end(), sender);
}

// Lists anew when the last listing is older than the interval; true when it did.
bool RelistIfDue() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const Clock::time_point now = Clock::now();
        if (g_snapshot->given || (g_snapshot->known && now - g_lastListing < kRelistInterval))
            return false;
        g_lastListing = now;
    }
    Refresh();
    return true;
}

} // namespace

std::vector<Subnet> ListSubnets() {
    std::vector<LocalIpv4::Address> addresses;
    if (!LocalIpv4::Read(addresses))
        throw std::system_error(errno, std::generic_category(), "getifaddrs");
    std::vector<Subnet> subnets;
    for (const LocalIpv4::Address& a : addresses) {
        if ((a.flags & IFF_UP) == 0)
            continue;
        Subnet n;
        n.address = a.address;
        n.mask = a.hasNetmask ? a.netmask : 0xFFFFFFFFu;
        subnets.push_back(n);
    }
    return subnets;
}

void Refresh() {
    if (Current()->given)
        return;
    try {
        std::vector<Subnet> subnets = ListSubnets();
        Update([&subnets](Snapshot& s) {
            s.subnets = std::move(subnets);
            s.known = true;
        });
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lastListing = Clock::now();
    } catch (const std::exception& e) {
        SearchDeviceShowLog::io_printf("Search Client : Subnet List Error : %s  ", e.what());
    }
}

void SetSubnets(const std::vector<Subnet>& subnets) {
    Update([&subnets](Snapshot& s) {
        s.subnets = subnets;
        s.known = true;
        s.given = true;
    });
}

void SetTargets(const std::vector<std::uint32_t>& targets) {
    std::vector<std::uint32_t> sorted = targets;
    std::sort(sorted.begin(), sorted.end());
    Update([&sorted](Snapshot& s) { s.targets = std::move(sorted); });
}

void Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_snapshot = std::make_shared<Snapshot>();
    g_lastListing = Clock::time_point{};
    g_refused.store(0);
}

bool OnLocalSubnet(std::uint32_t sender) {
    const std::shared_ptr<const Snapshot> s = Current();
    return !s->known || OnSubnetOf(*s, sender);
}

bool Admits(std::uint32_t sender) {
    std::shared_ptr<const Snapshot> s = Current();
    if (!s->known || OnSubnetOf(*s, sender) || IsTargetOf(*s, sender))
        return true;
    // Perhaps a subnet that came since the last listing.
    if (RelistIfDue()) {
        s = Current();
        if (OnSubnetOf(*s, sender))
            return true;
    }
    g_refused.fetch_add(1, std::memory_order_relaxed);
    return false;
}

std::uint64_t Refused() {
    return g_refused.load(std::memory_order_relaxed);
}

bool IsSubnetBroadcast(std::uint32_t address) {
    std::shared_ptr<const Snapshot> s = Current();
    if (!s->known) {
        Refresh();
        s = Current();
    }
    for (const Subnet& n : s->subnets) {
        if ((~ntohl(n.mask)) < 3) // /31 and /32 have no broadcast address of their own
            continue;
        if (address == ((n.address & n.mask) | ~n.mask))
            return true;
    }
    return false;
}

} // namespace CSearchDeviceSenders
