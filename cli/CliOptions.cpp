// CliOptions.cpp - option parsing: a table of the options, read word by word.
#include "CliOptions.h"

#include "SearchDeviceOpt.h"
#include "SearchTargets.h"

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <vector>

namespace {

// Every address the targets come to must fit the library's list.
static_assert(SearchTargets::kMaxAddresses <= SEARCHDEVICE_MAX_TARGETS,
              "the targets' cap is above what the library takes");

// Longest search one may ask for: a day; anything longer is a typing error.
constexpr unsigned kMaxTimeoutSeconds = 86400;

// One option of the command line. Options are given whole (no abbreviations: a typo must not
// silently turn into another option), a value as "--name VALUE" or "--name=VALUE".
struct OptionSpec {
    const char* strName;        // the long name, without "--"
    char cShort;                // the short name, or 0
    const char* strValue;       // the value's name in --help; null: a switch, no value
    bool bRepeatable;           // may be given more than once (its values add up)
    std::string strDescription; // for --help
};

const std::vector<OptionSpec>& Options() {
    // clang-format off
    static const std::vector<OptionSpec> options = {
        {"timeout", 0, "SECONDS", false,
         "search this long before printing the list (default 11); with --watch, stop after it"},
        {"json", 0, nullptr, false,
         "print JSON instead of a table (with --watch: one JSON object per line)"},
        {"csv", 0, nullptr, false,
         "print CSV instead of a table (RFC 4180; not with --watch); a text that "
         "begins with =, +, -, @, a tab or a carriage return gets a leading apostrophe (') "
         "so that a spreadsheet does not run it as a formula"},
        {"watch", 0, nullptr, false,
         "keep searching until interrupted; print every change of the list"},
        {"raw", 0, nullptr, false,
         "also print every record the library hands on, before the vendor filter; "
         "with --json: JSON lines, one per record, then the array as the last line "
         "(jq -s reads it whole; or take the last line)"},
        {"single-interface", 0, nullptr, false,
         "no per-interface search workers, only broadcast and multicast"},
        {"target", 0, "ADDRESS", true,
         "also search ADDRESS by unicast (repeatable): an IPv4 address, a host name, or a "
         "block of at most /" + std::to_string(SearchTargets::kWidestPrefix) +
         " such as 192.168.2.0/24; at most " + std::to_string(SearchTargets::kMaxAddresses) +
         " addresses in all (see Targets below)"},
        {"interface", 0, "NAME", true,
         "search only on the interface NAME, as 'ip link' names it (repeatable); with "
         "--wake: send on this one interface (needed for a MAC that is not remembered)"},
        {"diagnose", 0, nullptr, false,
         "search once (for --timeout), then report what could listen and send, "
         "what answered and was dropped, and the likely causes with their fixes; "
         "with --json: one JSON object"},
        {"log", 0, "DIR/", false, "write the library's log file into DIR/"},
        {"verbose", 0, nullptr, false,
         "show the library's log lines and the registry's own lines on stderr"},
        {"publish", 0, "URL", false,
         "with --watch: keep the list at the MQTT broker "
         "mqtt://[USER@]HOST[:PORT]/PREFIX (mqtts:// for TLS) as retained messages"},
        {"site", 0, "NAME", false,
         "with --publish: this finder's site name (default: the host name)"},
        {"summary-interval", 0, "SECONDS", false,
         "with --publish: refresh the site's summary this often (default 60, 1 to 3600); a "
         "reader shows the site stale after three intervals without one"},
        {"ha-discovery", 0, nullptr, false,
         "with --publish: also publish Home Assistant discovery "
         "configurations (a binary sensor per device)"},
        {"ha-forget", 0, "ID", true,
         "with --ha-discovery: remove the Home Assistant entity of the device ID (repeatable); "
         "a device that leaves otherwise stays, turned off"},
        {"from", 0, "URL", false,
         "do not search: list every site's devices from the MQTT broker URL "
         "(once, or with --watch every change)"},
        {"password-file", 0, "FILE", false,
         "the broker password is the first line of FILE (else NASSCOUT_MQTT_PASSWORD)"},
        {"ca-file", 0, "FILE", false,
         "with mqtts://: trust the broker's certificate through this CA file "
         "(default: the system's CAs)"},
        {"cert", 0, "FILE", false,
         "with mqtts://: present this client certificate (PEM) to the broker; with --key"},
        {"key", 0, "FILE", false,
         "with --cert: the certificate's private key (PEM, not encrypted; keep it chmod 600)"},
        {"no-remember", 0, nullptr, false,
         "do not add the devices listed to the remembered devices"},
        {"wake", 0, "ID|MAC", false,
         "instead of searching, wake a remembered device (by id or MAC) or the device with "
         "this MAC: send a Wake-on-LAN magic packet to UDP port 9 at the broadcast address of "
         "the interface it was last seen on"},
        {"help", 'h', nullptr, false, "show this help and exit"},
        {"version", 'V', nullptr, false, "show the version and exit"},
    };
    // clang-format on
    return options;
}

const OptionSpec* FindLong(const std::string& strName) {
    for (const OptionSpec& option : Options()) {
        if (strName == option.strName)
            return &option;
    }
    return nullptr;
}

const OptionSpec* FindShort(char c) {
    for (const OptionSpec& option : Options()) {
        if (option.cShort != 0 && option.cShort == c)
            return &option;
    }
    return nullptr;
}

// A word that is itself one of the options: taken as the next option, not as a value.
bool IsOptionWord(const std::string& strWord) {
    if (strWord.size() > 2 && strWord.compare(0, 2, "--") == 0)
        return FindLong(strWord.substr(2, strWord.find('=') - 2)) != nullptr;
    return strWord.size() == 2 && strWord[0] == '-' && FindShort(strWord[1]) != nullptr;
}

// What the command line gave: each option's values (none for a switch), by its long name.
class GivenOptions {
public:
    bool Has(const char* strName) const { return m_values.count(strName) != 0; }
    const std::vector<std::string>& Values(const char* strName) const {
        static const std::vector<std::string> kNone;
        const auto it = m_values.find(strName);
        return it == m_values.end() ? kNone : it->second;
    }
    std::string Value(const char* strName) const {
        const std::vector<std::string>& values = Values(strName);
        return values.empty() ? std::string() : values.front();
    }

    // Takes the options in argv; "" when all were good, else the first problem. Words that
    // are not options (also every word after "--") go to the unexpected ones.
    std::string Read(int argc, const char* const argv[]) {
        bool bOptionsEnd = false;
        for (int i = 1; i < argc; ++i) {
            const std::string strWord = argv[i] != nullptr ? argv[i] : "";
            if (bOptionsEnd || strWord.size() < 2 || strWord[0] != '-') {
                m_vUnexpected.push_back(strWord);
                continue;
            }
            if (strWord == "--") {
                bOptionsEnd = true;
                continue;
            }
            if (strWord[1] != '-') {
                // Short switches, alone or together (-hV).
                for (std::size_t n = 1; n < strWord.size(); ++n) {
                    const OptionSpec* pOption = FindShort(strWord[n]);
                    if (pOption == nullptr || pOption->strValue != nullptr)
                        return "unrecognised option '" + strWord + "'";
                }
                for (std::size_t n = 1; n < strWord.size(); ++n) {
                    std::string strError = Add(*FindShort(strWord[n]), nullptr);
                    if (!strError.empty())
                        return strError;
                }
                continue;
            }
            const std::size_t nEquals = strWord.find('=');
            const OptionSpec* pOption = FindLong(strWord.substr(2, nEquals - 2));
            if (pOption == nullptr)
                return "unrecognised option '" + strWord + "'";
            const std::string strDashed = std::string("--") + pOption->strName;
            std::string strValue;
            if (nEquals != std::string::npos) {
                if (pOption->strValue == nullptr)
                    return "option '" + strDashed + "' does not take any arguments";
                strValue = strWord.substr(nEquals + 1);
                if (strValue.empty())
                    return "the argument for option '" + strDashed +
                           "' should follow immediately after the equal sign";
            } else if (pOption->strValue != nullptr) {
                if (i + 1 >= argc || argv[i + 1] == nullptr || IsOptionWord(argv[i + 1]))
                    return "the required argument for option '" + strDashed + "' is missing";
                strValue = argv[++i];
            }
            std::string strError =
                Add(*pOption, pOption->strValue != nullptr ? &strValue : nullptr);
            if (!strError.empty())
                return strError;
        }
        return "";
    }

    const std::vector<std::string>& Unexpected() const { return m_vUnexpected; }

private:
    std::string Add(const OptionSpec& option, const std::string* pValue) {
        auto inserted = m_values.try_emplace(option.strName);
        if (!inserted.second && !option.bRepeatable)
            return std::string("option '--") + option.strName +
                   "' cannot be specified more than once";
        if (pValue != nullptr)
            inserted.first->second.push_back(*pValue);
        return "";
    }

    std::map<std::string, std::vector<std::string>> m_values;
    std::vector<std::string> m_vUnexpected;
};

bool ParseSeconds(const std::string& strText, unsigned& nSeconds) {
    if (strText.empty() || strText.size() > 5)
        return false;
    unsigned nValue = 0;
    for (char c : strText) {
        if (c < '0' || c > '9')
            return false;
        nValue = nValue * 10 + static_cast<unsigned>(c - '0');
    }
    if (nValue > kMaxTimeoutSeconds)
        return false;
    nSeconds = nValue;
    return true;
}

// An interface name: 1 to 15 bytes, no blank and no "/" (the kernel refuses those); a ":"
// is allowed, since an address label such as eth0:1 names its interface's address.
bool IsInterfaceName(const std::string& strName) {
    if (strName.empty() || strName.size() > 15 || strName == "." || strName == "..")
        return false;
    for (char c : strName) {
        if (c == '/' || static_cast<unsigned char>(c) <= ' ')
            return false;
    }
    return true;
}

// The option list of --help: "  -h, --help" or "  --timeout SECONDS", then the description,
// wrapped at the blanks to fit 80 columns.
std::string FormatOptions() {
    constexpr std::size_t kDescriptionColumn = 24;
    constexpr std::size_t kLineWidth = 80;
    std::string out = "Options:\n";
    for (const OptionSpec& option : Options()) {
        std::string strNames = "  ";
        if (option.cShort != 0)
            strNames += std::string("-") + option.cShort + ", ";
        strNames += std::string("--") + option.strName;
        if (option.strValue != nullptr)
            strNames += std::string(" ") + option.strValue;
        out += strNames;
        std::size_t nColumn = strNames.size();
        if (nColumn + 2 > kDescriptionColumn) {
            out += '\n';
            nColumn = 0;
        }
        std::istringstream words(option.strDescription);
        std::string strWord;
        bool bLineStart = true;
        while (words >> strWord) {
            if (!bLineStart && nColumn + 1 + strWord.size() > kLineWidth) {
                out += '\n';
                nColumn = 0;
                bLineStart = true;
            }
            if (bLineStart) {
                out.append(kDescriptionColumn - nColumn, ' ');
                nColumn = kDescriptionColumn;
            } else {
                out += ' ';
                ++nColumn;
            }
            out += strWord;
            nColumn += strWord.size();
            bLineStart = false;
        }
        out += '\n';
    }
    return out;
}

CliParseResult UsageError(std::string strError) {
    CliParseResult result;
    result.action = CliParseResult::Action::UsageError;
    result.strError = std::move(strError);
    return result;
}

} // namespace

CliParseResult ParseCliOptions(int argc, const char* const argv[]) {
    GivenOptions given;
    const std::string strReadError = given.Read(argc, argv);
    if (!strReadError.empty())
        return UsageError(strReadError);
    if (!given.Unexpected().empty())
        return UsageError("unexpected argument '" + given.Unexpected().front() +
                          "' (nasscout-cli takes options only)");

    CliParseResult result;
    if (given.Has("help")) {
        result.action = CliParseResult::Action::Help;
        return result;
    }
    if (given.Has("version")) {
        result.action = CliParseResult::Action::Version;
        return result;
    }

    CliOptions& opts = result.options;
    if (given.Has("timeout")) {
        const std::string strValue = given.Value("timeout");
        if (!ParseSeconds(strValue, opts.nTimeout))
            return UsageError("the argument ('" + strValue +
                              "') for option '--timeout' is invalid: give whole seconds, 0 to " +
                              std::to_string(kMaxTimeoutSeconds));
        opts.bTimeoutGiven = true;
    }
    if (given.Has("log")) {
        opts.strLogDir = given.Value("log");
        struct stat st {};
        if (opts.strLogDir.empty() || stat(opts.strLogDir.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            return UsageError("the argument ('" + opts.strLogDir +
                              "') for option '--log' is invalid: not a directory");
        // The library appends the file name directly to the directory text.
        if (opts.strLogDir.back() != '/')
            opts.strLogDir += '/';
    }
    opts.bJson = given.Has("json");
    opts.bWatch = given.Has("watch");
    opts.bRaw = given.Has("raw");
    opts.bSingleInterface = given.Has("single-interface");
    opts.bVerbose = given.Has("verbose");
    opts.bDiagnose = given.Has("diagnose");

    const auto text = [&given](const char* strName) { return given.Value(strName); };
    opts.strPublishUrl = text("publish");
    opts.strFromUrl = text("from");
    opts.strSite = text("site");
    opts.strPasswordFile = text("password-file");
    opts.strCaFile = text("ca-file");
    opts.strCertFile = text("cert");
    opts.strKeyFile = text("key");
    opts.bHaDiscovery = given.Has("ha-discovery");
    const bool bPublish = given.Has("publish");
    if (given.Has("summary-interval")) {
        constexpr unsigned kMaxSummaryInterval = 3600;
        const std::string strValue = given.Value("summary-interval");
        if (!ParseSeconds(strValue, opts.nSummaryInterval) || opts.nSummaryInterval == 0 ||
            opts.nSummaryInterval > kMaxSummaryInterval)
            return UsageError("the argument ('" + strValue +
                              "') for option '--summary-interval' is invalid: give whole "
                              "seconds, 1 to " +
                              std::to_string(kMaxSummaryInterval));
        if (!bPublish)
            return UsageError("--summary-interval goes with --publish");
    }
    const bool bFrom = given.Has("from");
    if (bPublish && bFrom)
        return UsageError("--publish and --from do not go together: a finder publishes, "
                          "a reader lists what was published");
    if (bPublish && !opts.bWatch)
        return UsageError("--publish needs --watch (the list is published as it changes)");
    if (given.Has("site") && !bPublish)
        return UsageError("--site goes with --publish");
    if (opts.bHaDiscovery && !bPublish)
        return UsageError("--ha-discovery goes with --publish");
    if (given.Has("ha-forget") && !opts.bHaDiscovery)
        return UsageError("--ha-forget goes with --ha-discovery");
    if (given.Has("ha-forget"))
        opts.vHaForget = given.Values("ha-forget");
    if ((given.Has("password-file") || given.Has("ca-file")) && !bPublish && !bFrom)
        return UsageError("--password-file and --ca-file go with --publish or --from");
    if ((given.Has("cert") || given.Has("key")) && !bPublish && !bFrom)
        return UsageError("--cert and --key go with --publish or --from");
    if (given.Has("cert") != given.Has("key"))
        return UsageError("--cert and --key go together: the certificate and its key");
    if (bFrom &&
        (opts.bRaw || opts.bSingleInterface || !opts.strLogDir.empty() || given.Has("no-remember")))
        return UsageError("--from does not search, so --raw, --single-interface, --log and "
                          "--no-remember do not go with it");
    if (bFrom && given.Has("csv"))
        return UsageError("--csv does not go with --from (use --json)");
    if (bFrom && (opts.bDiagnose || given.Has("target") || given.Has("interface")))
        return UsageError("--from does not search, so --diagnose, --target and --interface "
                          "do not go with it");
    opts.bCsv = given.Has("csv");
    opts.bNoRemember = given.Has("no-remember");

    if (opts.bCsv) {
        if (opts.bWatch)
            return UsageError("--csv cannot be used with --watch: CSV is one table of the "
                              "devices found (use --json for a running list)");
        if (opts.bJson)
            return UsageError("--csv and --json cannot be used together: choose one");
        if (opts.bRaw)
            return UsageError("--csv cannot be used with --raw: raw records are not CSV "
                              "(use --json --raw)");
    }
    if (opts.bDiagnose && (opts.bWatch || opts.bRaw || opts.bCsv))
        return UsageError(std::string("option '--diagnose' runs one search and cannot be combined "
                                      "with '") +
                          (opts.bWatch ? "--watch"
                           : opts.bRaw ? "--raw"
                                       : "--csv") +
                          "'");
    if (given.Has("target"))
        opts.vTargets = given.Values("target");
    if (given.Has("interface")) {
        opts.vInterfaces = given.Values("interface");
        for (const std::string& strName : opts.vInterfaces) {
            if (!IsInterfaceName(strName))
                return UsageError("the argument ('" + strName +
                                  "') for option '--interface' is invalid: not an interface name");
        }
    }
    if (given.Has("wake")) {
        opts.strWake = given.Value("wake");
        if (opts.strWake.empty())
            return UsageError("the argument for option '--wake' is empty: give the id or MAC "
                              "of the device");
        // Waking sends one packet; everything about a search is out of place with it.
        for (const char* strSearchOption :
             {"timeout", "json", "csv", "watch", "raw", "single-interface", "log", "no-remember",
              "target", "diagnose", "publish", "from"}) {
            if (given.Has(strSearchOption))
                return UsageError(std::string("--wake sends one packet and does not search: "
                                              "it cannot be used with --") +
                                  strSearchOption);
        }
        if (opts.vInterfaces.size() > 1)
            return UsageError("--wake sends on one interface: give --interface once");
        if (!opts.vInterfaces.empty())
            opts.strInterface = opts.vInterfaces.front();
        opts.vInterfaces.clear();
    }
    return result;
}

std::string CliUsage() {
    std::ostringstream out;
    out << "Usage: nasscout-cli [--timeout SECONDS] [--json | --csv] [--watch] [--raw]\n"
           "                    [--single-interface] [--target ADDRESS]...\n"
           "                    [--interface NAME]... [--log DIR/] [--verbose]\n"
           "                    [--no-remember]\n"
           "                    [--publish URL [--site NAME] [--summary-interval SECONDS]\n"
           "                     [--ha-discovery [--ha-forget ID]...]]\n"
           "       nasscout-cli --from URL [--watch] [--json] [--timeout SECONDS]\n"
           "       (with a broker: [--password-file FILE] [--ca-file FILE]\n"
           "        [--cert FILE --key FILE])\n"
           "       nasscout-cli --diagnose [--json] [--timeout SECONDS]\n"
           "                    [--target ADDRESS]... [--interface NAME]...\n"
           "       nasscout-cli --wake ID|MAC [--interface NAME]\n"
           "       nasscout-cli -h|--help | -V|--version\n"
           "Finds the network storage devices on the local network and lists them.\n\n"
        << FormatOptions()
        << "\nTargets: for a device behind a router, over a VPN, or where broadcasts do not\n"
           "reach. Every probe round also sends to each target address, by unicast, the\n"
           "SSDP-style search (port 1900) and the broadcast probe (port 68), at a pace of\n"
        << SEARCHDEVICE_TARGET_RATE
        << " addresses per second; the sweep of a block never leaves the block.\n"
        << "\nRemembered devices: after a search (not --watch), the devices listed are kept\n"
           "with their id, address, MAC (from the kernel's neighbour table), interface and\n"
           "when they were last seen, in $XDG_CONFIG_HOME/nasscout/remembered.json\n"
           "(~/.config/nasscout/remembered.json), or in the file $NASSCOUT_REMEMBERED_FILE\n"
           "names; --wake finds them there. A device whose MAC was never learnt cannot be\n"
           "woken by its id; give its MAC and --interface instead.\n"
           "\nExit status: 0 when at least one device was listed (and after --watch),\n"
           "1 when none was (also for --diagnose), 2 for a usage error, 3 when --from got\n"
           "no inventory from the broker in time, 4 when --from got one but some sites'\n"
           "devices did not match their summaries in time (the list is printed and those\n"
           "sites named on stderr), 130 when interrupted during a search or before the list\n"
           "was written.\n"
           "With --wake: 0 when the packet was sent, 1 when it could not be (the reason is\n"
           "on stderr), 2 for a usage error.\n";
    return out.str();
}
