// MacResolver.h - every listed device on a local subnet gets its MAC address, on purpose.
//
// The kernel learns a neighbour's MAC only when it sends to it; a device that only announces
// itself is never sent anything. For a listed device the neighbour table does not know, the
// resolver sends one probe (NeighbourProbe: an empty datagram to the discard port, only to a
// neighbour on a local subnet) and reads the table again every 200 ms for 2 s, probing once
// more halfway. learned() tells when a MAC became known, so that the details and the
// remembered devices take it.
//
// Threads: GUI thread only (the probe and the table read are quick and never block).
#pragma once

#include "DeviceSearchInterface.h"
#include "NeighbourTable.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class MacResolver : public QObject {
    Q_OBJECT
public:
    // Sends the probe to an address; false when it was not sent (not a neighbour, no socket).
    using Probe = std::function<bool(const std::string& ip)>;
    // Reads the neighbour table.
    using Read = std::function<NeighbourTable::Snapshot()>;

    static constexpr int kIntervalMs = 200;
    static constexpr int kChecks = 10; // 2 s
    static constexpr int kProbeAgainAt = 5;

    // Without arguments: the real probe and the kernel's table.
    explicit MacResolver(Probe probe = {}, Read read = {}, QObject* parent = nullptr);

    // The devices now listed: each one whose MAC the table lacks is probed, once a search.
    void consider(const std::vector<DeviceEntry>& entries);
    // A new search: every device may be probed again.
    void reset();
    // Addresses probed and still waited for.
    std::size_t waiting() const { return m_waiting.size(); }

signals:
    void learned();

private:
    struct Waiting {
        std::string interfaceName;
        int checks = 0;
    };
    void check();

    Probe m_probe;
    Read m_read;
    QTimer m_timer;
    std::map<std::string, Waiting> m_waiting; // by address
    std::set<std::string> m_tried;            // probed (or not probeable) this search
};
