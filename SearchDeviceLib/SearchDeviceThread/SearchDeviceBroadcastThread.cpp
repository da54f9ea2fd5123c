// SearchDeviceBroadcastThread.cpp - the broadcast worker: socket set-up on port 67, the probe,
// and the receive rules (length, op, duplicate) around the broadcast answer grammar.
#include "SearchDeviceBroadcastThread.h"

#include "BroadcastParser.h"
#include "SearchDeviceClient.h"
#include "SearchProtocol.h"
#include "ShowLog.h"

#include <cstring>
#include <exception>
#include <string>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

using SearchDeviceShowLog::io_printf;

const char* CSearchDeviceBroadcastThread::CreationLine() const {
    return "SendThread %d : Create Search Device Work Thread ";
}

void CSearchDeviceBroadcastThread::ApplySocketOptions() {
    udpSocket.set_option(boost::asio::socket_base::broadcast(true));
}

void CSearchDeviceBroadcastThread::FollowInterfaces(const std::vector<LocalInterface>& interfaces,
                                                    bool onlyThese) {
    m_vInterfaces = interfaces;
    m_bFollowing = true;
    m_bOnlyNamed = onlyThese;
}

int CSearchDeviceBroadcastThread::SendSearchCommandToDevice(dhcppacket& packet) {
    io_printf("SendThread %d : Send Broadcast Search Command  ", nPort);
    // The system's route takes the limited broadcast out of one interface only (the default
    // route's), so a device on any other directly attached subnet never hears it. Following the
    // interfaces, the probe leaves once through each of them, from the one port-67 socket (the
    // interface index of IP_PKTINFO, which needs no privilege beyond port 67 itself). With no
    // such interface and no named list, the system's route is all there is.
    bool anyInterface = false;
    for (const LocalInterface& i : m_vInterfaces)
        anyInterface = anyInterface || ((i.flags & IFF_BROADCAST) != 0 && !i.addresses.empty());
    if (m_bFollowing && (anyInterface || m_bOnlyNamed)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(SearchProtocol::kBroadcastDevicePort);
        ::inet_pton(AF_INET, SearchProtocol::kBroadcastAddress, &to.sin_addr);
        for (const LocalInterface& i : m_vInterfaces) {
            if ((i.flags & IFF_BROADCAST) == 0 || i.addresses.empty())
                continue;
            const int error =
                SendOnInterface(&packet, sizeof packet, to, i.index, i.addresses.front());
            if (error == 0) {
                CountSend();
                continue;
            }
            CountSendFailure(error);
            const std::string text = std::string(std::strerror(error)) + " (" + i.name + ")";
            io_printf("SendThread %d : Send Broadcast Search Error : %s   ", nPort, text.c_str());
        }
        return 0;
    }
    try {
        const boost::asio::ip::udp::endpoint destination(
            boost::asio::ip::make_address(SearchProtocol::kBroadcastAddress),
            SearchProtocol::kBroadcastDevicePort);
        udpSocket.send_to(boost::asio::buffer(&packet, sizeof packet), destination);
        CountSend();
    } catch (const std::exception& e) {
        CountSendFailure(e);
        io_printf("SendThread %d : Send Broadcast Search Error : %s   ", nPort, e.what());
    }
    return 0;
}

void CSearchDeviceBroadcastThread::HandleReceiveInfo(char* data, int length, std::string& sender) {
    if (length != static_cast<int>(SearchProtocol::kDhcpPacketSize)) {
        CountDrop(Drop::NotDevice);
        return;
    }
    io_printf("SendThread %d : Handle Broadcast Recive Information  ", nPort);

    deviceinfo record;
    const DiscoveryParser::BroadcastResult result = DiscoveryParser::ParseBroadcastAnswer(
        data, static_cast<std::size_t>(length), sender.c_str(), record);
    if (result != DiscoveryParser::BroadcastResult::Record) {
        CountDrop(Drop::NotDevice);
        io_printf("SendThread %d : Recive IP : %s is not Device ", nPort, sender.c_str());
        return;
    }

    // A duplicate is dropped and leaves the last record in place, so a device that answers
    // again and again is handed on once per probe.
    if (!ReplaceOldDeviceInfo(record)) {
        CountDrop(Drop::Duplicate);
        io_printf("SendThread %d : Handle Broadcast Recive Information Fail ", nPort);
        return;
    }
    io_printf("SendThread %d : Handle Broadcast Recive Information Success ", nPort);
    CountHandedOn();
    CSearchDeviceClient::HandleDeviceMessage(&record, static_cast<int>(sizeof record), nPort);
}

int CSearchDeviceBroadcastThread::WorkerKind() const {
    return SEARCHDEVICE_WORKER_BROADCAST;
}

int CSearchDeviceBroadcastThread::RecordProtocol() const {
    return SEARCHDEVICE_PROTOCOL_BROADCAST;
}

int CSearchDeviceBroadcastThread::HandleDeviceInfo(const dhcppacket& packet, deviceinfo& info) {
    DiscoveryParser::FillBroadcastRecord(packet, info);
    return 1;
}

int CSearchDeviceBroadcastThread::FindStringValue(const char* text, std::size_t textLength,
                                                  char* dest, int maxCount, const char* key,
                                                  int keyLength) {
    return DiscoveryParser::FindStringValue(text, textLength, dest, maxCount, key, keyLength);
}

int CSearchDeviceBroadcastThread::SendToTarget(const dhcppacket& probe, std::uint32_t address) {
    return SendToAddress(&probe, sizeof probe, address, SearchProtocol::kBroadcastDevicePort);
}
