// SearchDeviceBroadcastThread.cpp - the broadcast worker: socket set-up on port 67, the probe,
// and the receive rules (length, op, duplicate) around the broadcast answer grammar.
#include "SearchDeviceBroadcastThread.h"

#include "BroadcastParser.h"
#include "SearchDeviceClient.h"
#include "SearchProtocol.h"
#include "ShowLog.h"

#include <exception>

using SearchDeviceShowLog::io_printf;

const char* CSearchDeviceBroadcastThread::CreationLine() const {
    return "SendThread %d : Create Search Device Work Thread ";
}

void CSearchDeviceBroadcastThread::ApplySocketOptions() {
    udpSocket.set_option(boost::asio::socket_base::broadcast(true));
}

int CSearchDeviceBroadcastThread::SendSearchCommandToDevice(dhcppacket& packet) {
    io_printf("SendThread %d : Send Broadcast Search Command  ", nPort);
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
