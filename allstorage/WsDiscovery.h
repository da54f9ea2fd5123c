// WsDiscovery.h - the messages of WS-Discovery (what Windows' network view and Samba hosts
// speak): the Probe the finder sends, the ProbeMatches that answer it, and the metadata
// exchange (a transfer Get over HTTP) that gives a host's computer name and model.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace AllStorage {

inline constexpr std::size_t kMaxProbeMatches = 16; // read from one message, at most

struct WsdMatch {
    std::string strEndpoint; // the EndpointReference's Address, e.g. "urn:uuid:..."
    std::string strTypes;    // e.g. "wsdp:Device pub:Computer"
    std::string strScopes;
    std::string strXAddrs; // blank-separated transport addresses (URLs)
};

struct WsdMetadata {
    std::string strFriendlyName;
    std::string strManufacturer;
    std::string strModelName;
    std::string strComputer; // "NAME/Workgroup:WORKGROUP" or "NAME/Domain:..."
};

// A fresh "urn:uuid:..." message id.
std::string NewMessageId();

// The Probe for devices (wsdp:Device), with the message id.
std::string ProbeMessage(const std::string& strMessageId);

// True for a ProbeMatches that relates to strMessageId; vMatches is set only then (at most
// kMaxProbeMatches).
bool ParseProbeMatches(const char* pData, std::size_t nSize, const std::string& strMessageId,
                       std::vector<WsdMatch>& vMatches);

// The transfer Get to the endpoint, with the message id.
std::string MetadataGetMessage(const std::string& strEndpoint, const std::string& strMessageId);

// True for a GetResponse that relates to strMessageId and names anything; metadata is set
// only then.
bool ParseMetadata(const char* pData, std::size_t nSize, const std::string& strMessageId,
                   WsdMetadata& metadata);

// The computer's name of a Computer text ("SHELF/Workgroup:HOME" gives "SHELF").
std::string ComputerName(const std::string& strComputer);

// True when the types name a computer (which shares files) or storage.
bool WsdTypesAreStorage(const std::string& strTypes);

} // namespace AllStorage
