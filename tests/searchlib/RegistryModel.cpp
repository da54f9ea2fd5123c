// The indexed registry against a plain reference model of its rules: seeded random sequences of
// answers, alives, byes, other kinds, ageing passes, clears and limit changes, fed to both; after
// every step the two lists must hold the same entries in the same order, byte for byte, with the
// same origins, and the counters must have moved alike.
//
// The model is the rule set written as directly as possible: the list walk of AddDeviceInfo
// (refresh the identical entry, else overwrite the first with the same ip, else append),
// removal of the first entry with the id (through the handler: the first one listed from the
// bye's sender, else the bye is refused), the ageing walk, and the bounds (a newcomer is refused
// when its sender already holds its share, or when the list is full unless it answers from the
// local subnet and an entry was only ever announced: then the first such entry gives way).
#include "DeviceSearchInterface.h"
#include "RegistryLine.h"
#include "RegistryConstants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using NamedCounts = std::vector<std::pair<std::string, std::uint64_t>>;

bool Whitelisted(const char* strFactory) {
    for (const char* strName : {"QEV", "TANDO5", "BREMU", "KOLDA", "LINTERO"}) {
        if (std::strcmp(strFactory, strName) == 0)
            return true;
    }
    return false;
}

void Note(NamedCounts& vNamed, const std::string& strName) {
    for (auto& named : vNamed) {
        if (named.first == strName) {
            ++named.second;
            return;
        }
    }
    if (vNamed.size() < RegistryConstants::kNamedRefusals)
        vNamed.emplace_back(strName, 1);
}

struct ModelEntry {
    deviceinfo record;
    DeviceOrigin origin;
};

class ReferenceRegistry {
public:
    ReferenceRegistry(const RegistryStats& start, std::size_t nMaxDevices,
                      std::size_t nMaxPerSender)
        : m_Stats(start), m_nMaxDevices(nMaxDevices), m_nMaxPerSender(nMaxPerSender) {}

    void SetLimits(std::size_t nMaxDevices, std::size_t nMaxPerSender) {
        m_nMaxDevices = nMaxDevices;
        m_nMaxPerSender = nMaxPerSender;
    }

    void Add(deviceinfo d, DeviceOrigin origin) {
        origin.bAnswered = d.type == 1;
        for (char* p = d.factory; *p != '\0'; ++p) {
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 32);
        }
        m_strStdout += std::string("\nNewDeviceInfo.factory = ") + d.factory + "\n";
        if (!Whitelisted(d.factory)) {
            ++m_Stats.nRejectedVendor;
            Note(m_Stats.vRejectedVendors, d.factory);
            return;
        }
        for (ModelEntry& entry : m_vList) {
            if (entry.record.compare(d)) {
                entry.record.lifetime = d.lifetime;
                origin.bAnswered = origin.bAnswered || entry.origin.bAnswered;
                entry.origin = origin;
                ++m_Stats.nAccepted;
                return;
            }
            if (std::strncmp(entry.record.ip, d.ip, 32) == 0) {
                entry.record.alterValue(d);
                origin.bAnswered = origin.bAnswered || entry.origin.bAnswered;
                entry.origin = origin;
                ++m_Stats.nAccepted;
                return;
            }
        }
        if (m_nMaxPerSender != 0 && !origin.strSender.empty()) {
            std::size_t nHeld = 0;
            for (const ModelEntry& entry : m_vList)
                nHeld += entry.origin.strSender == origin.strSender ? 1 : 0;
            if (nHeld >= m_nMaxPerSender) {
                ++m_Stats.nRefusedSenderLimit;
                Note(m_Stats.vLimitedSenders, origin.strSender);
                return;
            }
        }
        if (m_nMaxDevices != 0 && m_vList.size() >= m_nMaxDevices) {
            const auto announced =
                std::find_if(m_vList.begin(), m_vList.end(),
                             [](const ModelEntry& e) { return !e.origin.bAnswered; });
            if (!origin.bAnswered || !origin.bOnSubnet || announced == m_vList.end()) {
                ++m_Stats.nRefusedFull;
                return;
            }
            m_vList.erase(announced);
            ++m_Stats.nReplacedAnnounced;
        }
        m_vList.push_back({d, origin});
        ++m_Stats.nAccepted;
    }

    // A bye; with a sender, only an entry listed from it (or from an unknown one) goes.
    void Bye(const char* strID, const std::string* pSender = nullptr) {
        bool bListed = false;
        for (auto it = m_vList.begin(); it != m_vList.end(); ++it) {
            if (std::strncmp(it->record.id, strID, 32) != 0)
                continue;
            bListed = true;
            if (pSender == nullptr || it->origin.strSender.empty() ||
                it->origin.strSender == *pSender) {
                m_vList.erase(it);
                ++m_Stats.nRemovedBye;
                return;
            }
        }
        if (bListed)
            ++m_Stats.nRefusedBye;
    }

    void Age() {
        auto it = m_vList.begin();
        while (it != m_vList.end()) {
            const std::int64_t nLifetime = it->record.lifetime - 10;
            if (nLifetime >= 46) {
                it->record.lifetime = nLifetime;
                ++it;
            } else {
                it = m_vList.erase(it);
                ++m_Stats.nRemovedAged;
            }
        }
    }

    void Clear() { m_vList.clear(); }

    // The handler's dispatch: bye by id, answer and alive added with the port as the only origin.
    void Handle(const deviceinfo& d, int nPort) {
        if (d.type == 4) {
            const std::string strUnknown;
            Bye(d.id, &strUnknown);
        } else if (d.type == 1 || d.type == 2) {
            DeviceOrigin origin;
            origin.nPort = nPort;
            Add(d, origin);
        }
    }

    const std::vector<ModelEntry>& List() const { return m_vList; }
    const RegistryStats& Stats() const { return m_Stats; }
    const std::string& Stdout() const { return m_strStdout; }

private:
    std::vector<ModelEntry> m_vList;
    RegistryStats m_Stats;
    std::size_t m_nMaxDevices;
    std::size_t m_nMaxPerSender;
    std::string m_strStdout;
};

// Receive threads are not involved: the lines come from the test's own thread.
std::string g_strLines;
void CollectLine(const char* text, std::size_t length) {
    g_strLines.append(text, length);
}

// What one random run draws from; small pools make refreshes, overwrites and shared ids common.
struct ModelRun {
    const char* strName;
    unsigned nSeed;
    int nSteps;
    std::size_t nMaxDevices; // 0: no bound
    std::size_t nMaxPerSender;
    int nIds, nIps, nSenders;                       // pool sizes; sender 0 is "not known"
    int nByePerMille, nAgePerMille, nClearPerMille; // shares of the steps; the rest adds
    bool bChangeLimits;                             // now and then set other limits
    bool bRefusals;                                 // the bounds must refuse newcomers
    std::size_t nMinPeak; // the list must grow at least this long at some point
};

class Draw {
public:
    explicit Draw(const ModelRun& run) : m_Run(run), m_Rng(run.nSeed) {}

    int Uniform(int nLow, int nHigh) {
        return std::uniform_int_distribution<int>(nLow, nHigh)(m_Rng);
    }

    // A slot text; now and then with bytes left after its NUL, or filling all 32 bytes.
    void Slot(char* slot, const std::string& strText) {
        const int nShape = Uniform(0, 39);
        std::memset(slot, nShape == 0 ? 'X' : '\0', 32); // shape 0: no NUL at all
        for (std::size_t i = 0; i < std::min<std::size_t>(strText.size(), 31); ++i)
            slot[i] = strText[i];
        if (nShape == 1 && strText.size() < 30)
            slot[31] = static_cast<char>(Uniform(1, 127)); // junk behind the terminator
    }

    std::string Id() { return "id-" + std::to_string(Uniform(0, m_Run.nIds - 1)); }

    deviceinfo Record(int nType) {
        static const char* const kHosts[] = {"nas", "alpha", "beta"};
        // Two in three whitelisted; more refused names than the counters name.
        static const char* const kFactories[] = {
            "QEV", "qev",   "Kolda",   "LINTERO", "tando5", "BREMU", "bremu", "QEV", "KOLDA",
            "qEv", "QEV",   "LinTero", "TANDO5",  "BREMU",  "kolda", "QEV",   "QEV", "KOLDA",
            "qev", "BREMU", "QEV",     "Qev",     "acme",   "qevx",  "o1",    "o2",  "o3",
            "o4",  "o5",    "o6",      "o7",      "o8",     "o9",    ""};
        static const std::int64_t kLifetimes[] = {60, 60, 60, 60, 56, 55, 10, 0, 61};
        deviceinfo d;
        Slot(d.id, Id());
        const int nIp = Uniform(0, m_Run.nIps - 1);
        Slot(d.ip, "10.1." + std::to_string(nIp / 250) + "." + std::to_string(nIp % 250));
        Slot(d.host, kHosts[Uniform(0, 2)]);
        Slot(d.product, Uniform(0, 1) == 0 ? "TS-1" : "TS-2");
        Slot(d.firmware, Uniform(0, 3) == 0 ? "" : "1.0");
        Slot(d.factory, kFactories[Uniform(0, std::size(kFactories) - 1)]);
        d.factory[31] = '\0'; // the factory is always a text: it is printed
        d.type = nType;
        d.lifetime = kLifetimes[Uniform(0, std::size(kLifetimes) - 1)];
        for (unsigned char& b : d.reserved)
            b = static_cast<unsigned char>(Uniform(0, 255));
        return d;
    }

    DeviceOrigin Origin() {
        DeviceOrigin origin;
        const int nSender = Uniform(0, m_Run.nSenders);
        if (nSender != 0) {
            origin.strSender = "10.9.0." + std::to_string(nSender);
            origin.strLocalIP = "10.9.0.254";
            origin.strInterface = Uniform(0, 1) == 0 ? "lan1" : "lan2";
            origin.nInterfaceIndex = Uniform(1, 4);
            origin.nProtocol = Uniform(1, 2);
            // Odd senders are on the local subnet (no draw: the sequences stay as they were).
            origin.bOnSubnet = nSender % 2 == 1;
        }
        origin.nPort = Port();
        return origin;
    }

    int Port() {
        static const int kPorts[] = {67, 1900, 1530, 1550};
        return kPorts[Uniform(0, 3)];
    }

private:
    const ModelRun& m_Run;
    std::mt19937 m_Rng;
};

std::string Quote(const deviceinfo& d) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "{id %.32s ip %.32s host %.32s type %d lifetime %lld}", d.id,
                  d.ip, d.host, d.type, static_cast<long long>(d.lifetime));
    return buf;
}

bool SameOrigin(const DeviceOrigin& a, const DeviceOrigin& b) {
    return a.strSender == b.strSender && a.strLocalIP == b.strLocalIP &&
           a.strInterface == b.strInterface && a.nInterfaceIndex == b.nInterfaceIndex &&
           a.nPort == b.nPort && a.nProtocol == b.nProtocol;
}

// The first difference between the registry and the model, or "" when they agree.
std::string Divergence(CDeviceSearchInterface& registry, const ReferenceRegistry& model,
                       std::int64_t nRunStart) {
    std::vector<deviceinfo> vList;
    registry.GetDeviceList(vList);
    std::vector<DeviceEntry> vEntries;
    registry.GetDeviceEntries(vEntries);
    const std::vector<ModelEntry>& vExpected = model.List();
    if (vList.size() != vExpected.size() || vEntries.size() != vExpected.size())
        return "sizes: list " + std::to_string(vList.size()) + ", entries " +
               std::to_string(vEntries.size()) + ", model " + std::to_string(vExpected.size());
    const std::int64_t nNow = static_cast<std::int64_t>(std::time(nullptr));
    for (std::size_t i = 0; i < vList.size(); ++i) {
        const std::string strAt = "entry " + std::to_string(i) + ": ";
        if (std::memcmp(&vList[i], &vExpected[i].record, sizeof(deviceinfo)) != 0)
            return strAt + "list has " + Quote(vList[i]) + ", model " + Quote(vExpected[i].record);
        if (std::memcmp(&vEntries[i].record, &vExpected[i].record, sizeof(deviceinfo)) != 0)
            return strAt + "entries have " + Quote(vEntries[i].record);
        if (!SameOrigin(vEntries[i].origin, vExpected[i].origin))
            return strAt + "origin sender '" + vEntries[i].origin.strSender + "' port " +
                   std::to_string(vEntries[i].origin.nPort) + ", model '" +
                   vExpected[i].origin.strSender + "' port " +
                   std::to_string(vExpected[i].origin.nPort);
        if (vEntries[i].origin.nLastSeen < nRunStart || vEntries[i].origin.nLastSeen > nNow)
            return strAt + "last seen " + std::to_string(vEntries[i].origin.nLastSeen);
    }
    const RegistryStats got = registry.GetStats();
    const RegistryStats& want = model.Stats();
    const std::pair<const char*, std::pair<std::uint64_t, std::uint64_t>> counters[] = {
        {"accepted", {got.nAccepted, want.nAccepted}},
        {"rejected vendor", {got.nRejectedVendor, want.nRejectedVendor}},
        {"refused full", {got.nRefusedFull, want.nRefusedFull}},
        {"refused sender", {got.nRefusedSenderLimit, want.nRefusedSenderLimit}},
        {"removed bye", {got.nRemovedBye, want.nRemovedBye}},
        {"removed aged", {got.nRemovedAged, want.nRemovedAged}},
        {"refused bye", {got.nRefusedBye, want.nRefusedBye}},
        {"replaced announced", {got.nReplacedAnnounced, want.nReplacedAnnounced}},
        {"size", {got.nSize, vExpected.size()}},
    };
    for (const auto& counter : counters) {
        if (counter.second.first != counter.second.second)
            return std::string(counter.first) + ": " + std::to_string(counter.second.first) +
                   ", model " + std::to_string(counter.second.second);
    }
    if (got.vRejectedVendors != want.vRejectedVendors)
        return "named rejected vendors differ";
    if (got.vLimitedSenders != want.vLimitedSenders)
        return "named limited senders differ";
    return "";
}

TEST(RegistryModelTest, RandomSequencesGiveTheModelsListAndCounters) {
    const ModelRun runs[] = {
        // The merge rules alone: no bound, records of unknown and known senders.
        {"unbounded", 1, 6000, 0, 0, 8, 24, 4, 120, 25, 3, false, false, 15},
        {"unbounded, many shared ids", 2, 6000, 0, 0, 3, 40, 4, 150, 25, 3, false, false, 15},
        // The shipped bounds, which these pools never reach.
        {"shipped bounds", 3, 6000, RegistryConstants::kMaxDevices,
         RegistryConstants::kMaxEntriesPerSender, 10, 30, 6, 100, 25, 3, false, false, 15},
        // Tight bounds: newcomers refused by the cap and by the sender limit all the time.
        {"tight bounds", 4, 8000, 12, 3, 12, 40, 5, 100, 10, 2, false, true, 12},
        {"tight, one sender", 5, 8000, 20, 4, 20, 60, 1, 80, 10, 2, false, true, 20},
        // Long lists with many removals: holes, closing up, ids on many positions.
        {"long list, many byes", 6, 15000, 0, 0, 150, 260, 12, 300, 2, 0, false, false, 120},
        {"long list, few ids", 7, 15000, 0, 0, 20, 260, 12, 250, 1, 0, false, false, 100},
        {"long list, cap 100", 8, 15000, 100, 30, 150, 260, 12, 250, 2, 0, false, true, 100},
        // Bounds lowered and lifted while entries are listed.
        {"changing limits", 9, 10000, 16, 4, 40, 80, 8, 150, 10, 2, true, true, 16},
    };
    CDeviceSearchInterface& registry = *CDeviceSearchInterface::GetInstance();
    for (const ModelRun& run : runs) {
        SCOPED_TRACE(std::string(run.strName) + ", seed " + std::to_string(run.nSeed));
        registry.ClearDeviceList();
        registry.SetLimits(run.nMaxDevices, run.nMaxPerSender);
        const RegistryStats start = registry.GetStats();
        const std::int64_t nRunStart = static_cast<std::int64_t>(std::time(nullptr));
        ReferenceRegistry model(start, run.nMaxDevices, run.nMaxPerSender);
        Draw draw(run);

        // Steps: byes, then adds, then ageing passes, clears and (if asked for) limit changes.
        const int nAddsEnd =
            1000 - (run.bChangeLimits ? 3 : 0) - run.nAgePerMille - run.nClearPerMille;
        std::string strDivergence;
        std::size_t nPeak = 0; // the longest the list was
        int nStep = 0;
        // The lines as the registry hands them on (its printer thread may drop some when it
        // falls behind; RegistryLine's own test covers standard output).
        g_strLines.clear();
        RegistryLine::SetSink(&CollectLine);
        for (; nStep < run.nSteps && strDivergence.empty(); ++nStep) {
            const int nPick = draw.Uniform(0, 999);
            if (nPick < run.nByePerMille) {
                // A bye through the handler (any vendor), or straight to DelDeviceInfo.
                deviceinfo d = draw.Record(4);
                if (draw.Uniform(0, 4) == 0) {
                    registry.DelDeviceInfo(d.id);
                    model.Bye(d.id);
                } else {
                    const int nPort = draw.Port();
                    CDeviceSearchInterface::SearchDeviceRecallHandle(&d, nPort);
                    model.Handle(d, nPort);
                }
            } else if (nPick < nAddsEnd) {
                const int nKind = draw.Uniform(0, 19);
                if (nKind < 12) {
                    // An answer or alive with its origin.
                    deviceinfo d = draw.Record(draw.Uniform(1, 2));
                    const DeviceOrigin origin = draw.Origin();
                    model.Add(d, origin);
                    registry.AddDeviceInfo(d, origin);
                } else if (nKind < 18) {
                    // Through the handler: the origin is not known, only the port.
                    deviceinfo d = draw.Record(draw.Uniform(1, 2));
                    const int nPort = draw.Port();
                    CDeviceSearchInterface::SearchDeviceRecallHandle(&d, nPort);
                    model.Handle(d, nPort);
                } else {
                    // Other kinds change nothing.
                    deviceinfo d = draw.Record(nKind == 18 ? 0 : 3);
                    CDeviceSearchInterface::SearchDeviceRecallHandle(&d, 1900);
                    model.Handle(d, 1900);
                }
            } else if (nPick < nAddsEnd + run.nAgePerMille) {
                registry.RefreshDeviceList();
                model.Age();
            } else if (nPick < nAddsEnd + run.nAgePerMille + run.nClearPerMille) {
                registry.ClearDeviceList();
                model.Clear();
            } else {
                const std::size_t nMax = static_cast<std::size_t>(draw.Uniform(0, 3)) * 8;
                const std::size_t nPer = static_cast<std::size_t>(draw.Uniform(0, 3)) * 2;
                registry.SetLimits(nMax, nPer);
                model.SetLimits(nMax, nPer);
            }
            strDivergence = Divergence(registry, model, nRunStart);
            nPeak = std::max(nPeak, model.List().size());
        }
        RegistryLine::SetSink(nullptr);
        const std::string strStdout = g_strLines;
        // The run did what it is there for: the list grew long, and tight bounds refused.
        const RegistryStats end = registry.GetStats();
        EXPECT_GE(nPeak, run.nMinPeak);
        if (run.bRefusals) {
            EXPECT_GT(end.nRefusedFull + end.nRefusedSenderLimit,
                      start.nRefusedFull + start.nRefusedSenderLimit);
            // ...and answers took the place of announcements.
            EXPECT_GT(end.nReplacedAnnounced, start.nReplacedAnnounced);
        }
        EXPECT_GT(end.nRefusedBye, start.nRefusedBye) << "no bye was refused";
        EXPECT_EQ(strDivergence, "") << "after step " << nStep;
        EXPECT_TRUE(strStdout == model.Stdout()) << "the standard-output lines differ";
    }
    registry.SetLimits(RegistryConstants::kMaxDevices, RegistryConstants::kMaxEntriesPerSender);
    registry.ClearDeviceList();
}

} // namespace
