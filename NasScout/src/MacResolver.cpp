// MacResolver.cpp - probing neighbours whose MAC the table lacks, and reading it again.
#include "MacResolver.h"

#include "NeighbourProbe.h"

#include <cstring>

namespace {

// Finds missing MAC addresses by probing devices and re-reading the neighbour table. consider()
// probes new addresses and puts them in m_waiting; the timer then runs check() until that map is
// empty, and learned() is emitted when an address resolves. m_tried limits each address to one
// attempt until reset().
std::string slot(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

} // namespace

MacResolver::MacResolver(Probe probe, Read read, QObject* parent)
    : QObject(parent), m_probe(std::move(probe)), m_read(std::move(read)) {
    if (!m_probe)
        m_probe = [](const std::string& ip) {
            std::string error;
            return NeighbourProbe::Probe(ip, error);
        };
    if (!m_read)
        m_read = [] { return NeighbourTable::ReadSnapshot(); };
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &MacResolver::check);
}

void MacResolver::consider(const std::vector<DeviceEntry>& entries) {
    std::optional<NeighbourTable::Snapshot> table;
    for (const DeviceEntry& entry : entries) {
        const std::string ip = slot(entry.record.ip, sizeof entry.record.ip);
        if (ip.empty() || m_tried.count(ip) != 0)
            continue;
        // The table is read at most once per call, and not at all when every address has been
        // tried already.
        if (!table)
            table = m_read();
        if (!table->MacFor(ip, entry.origin.strInterface).empty())
            continue;
        // Marked before the probe, so an address whose probe could not be sent is not tried again
        // either. One whose MAC is already known is not marked and is looked up afresh next time.
        m_tried.insert(ip);
        if (m_probe(ip))
            m_waiting[ip] = Waiting{entry.origin.strInterface, 0};
    }
    if (!m_waiting.empty() && !m_timer.isActive())
        m_timer.start();
}

void MacResolver::reset() {
    m_tried.clear();
    m_waiting.clear();
    m_timer.stop();
}

void MacResolver::check() {
    const NeighbourTable::Snapshot table = m_read();
    bool any = false;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        Waiting& waiting = it->second;
        if (!table.MacFor(it->first, waiting.interfaceName).empty()) {
            any = true;
            it = m_waiting.erase(it);
            continue;
        }
        ++waiting.checks;
        // Equality makes the second probe happen once, at check 5 (about 1 s); check 10 (about 2
        // s) gives the address up.
        if (waiting.checks == kProbeAgainAt)
            m_probe(it->first);
        if (waiting.checks >= kChecks)
            it = m_waiting.erase(it); // no answer: the device may be gone or not resolvable
        else
            ++it;
    }
    if (m_waiting.empty())
        m_timer.stop();
    // Emitted once per pass, however many addresses were resolved in it.
    if (any)
        emit learned();
}
