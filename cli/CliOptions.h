// CliOptions.h - the command line of nasscout-cli, parsed into settings.
//
// Threads: plain functions over their arguments; safe from any thread.
#pragma once

#include <string>
#include <vector>

struct CliOptions {
    // Seconds to search before the list is printed; with --watch, set only when given.
    unsigned nTimeout = 11;
    bool bTimeoutGiven = false;
    bool bJson = false;
    bool bWatch = false;
    bool bRaw = false;
    bool bSingleInterface = false;
    bool bVerbose = false;
    // Search once, then report what worked and what did not, and why.
    bool bDiagnose = false;
    // Unicast targets as given (addresses, host names, blocks), those of --target-file after
    // those of --target; expanded before the search.
    std::vector<std::string> vTargets;
    // --sort: "ip", "host" or "vendor"; empty: the order found.
    std::string strSort;
    // Search only on these interfaces; empty: on all.
    std::vector<std::string> vInterfaces;
    // Directory of the library's log file, with its trailing "/"; empty: no log.
    std::string strLogDir;
    // MQTT: the broker URL to publish the list to (with --watch), or to read every site's
    // devices from instead of searching; empty: none. Checked further by the MQTT code.
    std::string strPublishUrl;
    std::string strFromUrl;
    std::string strSite; // empty: the host name
    std::string strPasswordFile;
    std::string strCaFile;
    std::string strCertFile; // --cert: a TLS client certificate; with strKeyFile
    std::string strKeyFile;
    bool bHaDiscovery = false;
    std::vector<std::string> vHaForget; // --ha-forget: device ids whose entities go
    unsigned nSummaryInterval = 60;     // --publish: how often the site's summary is refreshed
    bool bCsv = false;
    // Do not add the devices listed to the remembered devices.
    bool bNoRemember = false;
    // --wake: the id or MAC of the device to wake instead of searching; empty: search.
    std::string strWake;
    // --interface: where --wake sends; empty: the remembered interface.
    std::string strInterface;
    // Also list storage of any maker (UPnP, WS-Discovery, DNS-SD; IPv4 and IPv6).
    bool bAllStorage = false;
};

struct CliParseResult {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    CliOptions options;
    // For UsageError: one line naming the bad option (no program name, no line end).
    std::string strError;
};

CliParseResult ParseCliOptions(int argc, const char* const argv[]);

// The text of --help.
std::string CliUsage();
