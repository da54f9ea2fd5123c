// CliOptions.cpp - option parsing with Boost.Program_options.
#include "CliOptions.h"

#include "DeviceSort.h"
#include "SearchDeviceOpt.h"
#include "SearchTargets.h"

#include <boost/program_options.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace po = boost::program_options;

namespace {

// Every address the targets come to must fit the library's list.
static_assert(SearchTargets::kMaxAddresses <= SEARCHDEVICE_MAX_TARGETS,
              "the targets' cap is above what the library takes");

// Longest search one may ask for: a day; anything longer is a typing error.
constexpr unsigned kMaxTimeoutSeconds = 86400;

// Builds the one table of options that ParseCliOptions reads the command line with and CliUsage
// prints, so an option added here shows up in both. The declared value type must match the as<>
// that later takes the value out, since as<> with another type throws. Options of a vector type
// may be repeated; a second use of a plain string option is refused by the library. The target
// limits in the text come from SearchTargets, while the default 60 and the range 1 to 3600 are
// literal text and must be kept in step with CliOptions and ParseCliOptions by hand.
po::options_description Describe() {
    po::options_description desc("Options");
    // clang-format off
    desc.add_options()
        ("timeout", po::value<std::string>()->value_name("SECONDS"),
         "search this long before printing the list (default: until the answers are in, "
         "see Search time below); with --watch, stop after it")
        ("json", "print JSON instead of a table (with --watch: one JSON object per line)")
        ("csv", "print CSV instead of a table (RFC 4180; not with --watch); texts escaped as in "
         "the table; a text that begins with =, +, -, @ gets a leading apostrophe (') "
         "so that a spreadsheet does not run it as a formula")
        ("watch", "keep searching until interrupted; print every change of the list")
        ("raw", "also print every record the library hands on, before the vendor filter; "
         "with --json: JSON lines, one per record, then the array as the last line "
         "(jq -s reads it whole; or take the last line)")
        ("single-interface", "no per-interface search workers, only broadcast and multicast")
        ("target", po::value<std::vector<std::string>>()->value_name("ADDRESS"),
         ("also search ADDRESS by unicast (repeatable): an IPv4 address, a host name, or a "
          "block of at most /" + std::to_string(SearchTargets::kWidestPrefix) +
          " such as 192.168.2.0/24; at most " + std::to_string(SearchTargets::kMaxAddresses) +
          " addresses in all (see Targets below)").c_str())
        ("target-file", po::value<std::vector<std::string>>()->value_name("FILE"),
         "also search the targets in FILE, one a line as for --target (repeatable); "
         "blank lines and text from # to the line's end are left out")
        ("interface", po::value<std::vector<std::string>>()->value_name("NAME"),
         "search only on the interface NAME, as 'ip link' names it (repeatable); with "
         "--wake: send on this one interface (needed for a MAC that is not remembered)")
        ("diagnose", "search once (for --timeout), then report what could listen and send, "
         "what answered and was dropped, and the likely causes with their fixes; "
         "with --json: one JSON object")
        ("sort", po::value<std::string>()->value_name("ip|host|vendor"),
         "list the devices by address (by number), host name or vendor instead of in the "
         "order found (the table, --json and --csv; not with --watch)")
        ("log", po::value<std::string>()->value_name("DIR/"),
         "write the library's log file into DIR/")
        ("verbose", "show the library's log lines and the registry's own lines on stderr")
        ("publish", po::value<std::string>()->value_name("URL"),
         "with --watch: keep the list at the MQTT broker "
         "mqtt://[USER@]HOST[:PORT]/PREFIX (mqtts:// for TLS) as retained messages")
        ("site", po::value<std::string>()->value_name("NAME"),
         "with --publish: this finder's site name (default: the host name)")
        ("summary-interval", po::value<std::string>()->value_name("SECONDS"),
         "with --publish: refresh the site's summary this often (default 60, 1 to 3600); a "
         "reader shows the site stale after three intervals without one")
        ("ha-discovery", "with --publish: also publish Home Assistant discovery "
         "configurations (a binary sensor per device)")
        ("ha-forget", po::value<std::vector<std::string>>()->value_name("ID"),
         "with --ha-discovery: remove the Home Assistant entity of the device ID (repeatable); "
         "a device that leaves otherwise stays, turned off")
        ("from", po::value<std::string>()->value_name("URL"),
         "do not search: list every site's devices from the MQTT broker URL "
         "(once, or with --watch every change)")
        ("password-file", po::value<std::string>()->value_name("FILE"),
         "the broker password is the first line of FILE (else NASSCOUT_MQTT_PASSWORD)")
        ("ca-file", po::value<std::string>()->value_name("FILE"),
         "with mqtts://: trust the broker's certificate through this CA file "
         "(default: the system's CAs)")
        ("cert", po::value<std::string>()->value_name("FILE"),
         "with mqtts://: present this client certificate (PEM) to the broker; with --key")
        ("key", po::value<std::string>()->value_name("FILE"),
         "with --cert: the certificate's private key (PEM, not encrypted; keep it chmod 600)")
        ("no-remember", "do not add the devices listed to the remembered devices")
        ("wake", po::value<std::string>()->value_name("ID|MAC"),
         "instead of searching, wake a remembered device (by id or MAC) or the device with "
         "this MAC: send a Wake-on-LAN magic packet to UDP port 9 at the broadcast address of "
         "the interface it was last seen on")
        ("all-storage", "also list the storage of any maker that announces itself through "
         "standard UPnP, WS-Discovery or DNS-SD (Avahi), over IPv4 and IPv6: one row per box, "
         "after the vendors' devices, with what found it")
        ("help,h", "show this help and exit")
        ("version,V", "show the version and exit");
    // clang-format on
    return desc;
}

// Takes decimal digits only, so a sign, a blank, a fraction or a unit is refused. Zero passes, and
// a caller that needs at least 1 checks that itself. nSeconds is written only on success, so a
// refused text leaves the default in place.
bool ParseSeconds(const std::string& strText, unsigned& nSeconds) {
    // Five digits are enough for 86400 and cap the value at 99999, so the sum below cannot
    // overflow. Leading zeros count as well: "00060" gives 60, but "000060" is refused.
    if (strText.empty() || strText.size() > 5)
        return false;
    unsigned nValue = 0;
    for (char c : strText) {
        if (c < '0' || c > '9')
            return false;
        // Shifts what was read so far by one decimal place and adds the digit: "300" goes 3, 30,
        // 300.
        nValue = nValue * 10 + static_cast<unsigned>(c - '0');
    }
    // The length alone still lets 86401 to 99999 through; "90000", for one, is stopped here.
    if (nValue > kMaxTimeoutSeconds)
        return false;
    nSeconds = nValue;
    return true;
}

// An interface name: 1 to 15 bytes, no blank and no "/" (the kernel refuses those); a ":"
// is allowed, since an address label such as eth0:1 names its interface's address.
bool IsInterfaceName(const std::string& strName) {
    // 15 bytes is the kernel's limit of 16 less the terminating NUL. This checks only the form of
    // the name; whether such an interface exists is not asked here.
    if (strName.empty() || strName.size() > 15 || strName == "." || strName == "..")
        return false;
    for (char c : strName) {
        // The cast keeps bytes from 0x80 up, as in UTF-8 names, above the blank. Where char is
        // signed they would be negative and be refused as if they were control characters.
        if (c == '/' || static_cast<unsigned char>(c) <= ' ')
            return false;
    }
    return true;
}

// The option list of --help: "  -h, --help" or "  --timeout SECONDS", then the description,
// wrapped at the blanks to fit 80 columns.
std::string FormatOptions(const po::options_description& desc) {
    // Descriptions start after 24 columns, which leaves 56 for their text on each line.
    constexpr std::size_t kDescriptionColumn = 24;
    constexpr std::size_t kLineWidth = 80;
    std::string out = "Options:\n";
    for (const auto& option : desc.options()) {
        std::string strNames = "  ";
        const std::string strShort =
            option->canonical_display_name(po::command_line_style::allow_dash_for_short);
        const std::string strLong =
            option->canonical_display_name(po::command_line_style::allow_long);
        // An option without a short form still yields a text here, its bare long name, so the
        // length of two, as in "-h", is what tells that a short form exists.
        if (strShort != strLong && strShort.size() == 2)
            strNames += strShort + ", ";
        strNames += strLong;
        const auto semantic = option->semantic();
        // Switches such as --json take no token and get no placeholder; the others show the
        // value_name given in Describe.
        if (semantic->max_tokens() > 0)
            strNames += " " + semantic->name();
        out += strNames;
        std::size_t nColumn = strNames.size();
        // At least two blanks must stay between the names and the description. "  --password-file
        // FILE" is 22 columns wide and just fits; "  --summary-interval SECONDS" is 28, so its
        // description begins on the next line. Afterwards nColumn is at most 22, which keeps the
        // unsigned subtraction in the padding below from wrapping round.
        if (nColumn + 2 > kDescriptionColumn) {
            out += '\n';
            nColumn = 0;
        }
        // Reading word by word folds any run of blanks in the description into one, so the line
        // breaks are decided here alone.
        std::istringstream words(option->description());
        std::string strWord;
        bool bLineStart = true;
        while (words >> strWord) {
            // The 1 is the blank before the word: at column 75 a word of 4 ends exactly at 80 and
            // stays, one of 5 moves down. A word is never split, so one longer than the 56 columns
            // would run past the edge on a line of its own.
            if (!bLineStart && nColumn + 1 + strWord.size() > kLineWidth) {
                out += '\n';
                nColumn = 0;
                bLineStart = true;
            }
            if (bLineStart) {
                // Fills from the current column: 5 blanks after the 19 columns of "  --timeout
                // SECONDS", the full 24 on a continuation line.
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

// The targets of a --target-file: one a line, blanks around it and text from "#" on left out.
// False with the reason when the file cannot be read or a line holds more than one word.
bool ReadTargetFile(const std::string& strFile, std::vector<std::string>& vTargets,
                    std::string& strError) {
    std::ifstream in(strFile);
    if (!in) {
        strError = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    std::string strLine;
    // Blank and comment lines are counted too, so the number in the message is the one an editor
    // shows.
    for (unsigned nLine = 1; std::getline(in, strLine); ++nLine) {
        strLine = strLine.substr(0, strLine.find('#'));
        std::istringstream words(strLine);
        std::string strTarget, strMore;
        if (!(words >> strTarget))
            continue;
        if (words >> strMore) {
            strError = "line " + std::to_string(nLine) + " holds more than one target ('" +
                       strMore + "'); give one a line";
            return false;
        }
        vTargets.push_back(strTarget);
    }
    // The loop ends the same way at the end of the file and on a read error; only bad() tells the
    // two apart. Without this test a file that broke off half way would pass as a shorter list.
    if (in.bad()) {
        strError = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Starts from a fresh result, so settings filled in before the error was found are not handed out:
// the caller gets the default options with the action and the message.
CliParseResult UsageError(std::string strError) {
    CliParseResult result;
    result.action = CliParseResult::Action::UsageError;
    result.strError = std::move(strError);
    return result;
}

// Words Program_options would read otherwise than as an unknown option: "--=x" (an empty
// name) and the hidden option that collects the words that are not options. "" when none.
std::string MisreadOptionWord(int argc, const char* const argv[]) {
    // Starts behind the program's name. It has to run before the library parses, since afterwards
    // a typed "--unexpected" could not be told from a collected stray word.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string strWord = argv[i];
        // Behind "--" the parser takes every word as an argument, not as an option, so those words
        // end up in the hidden option and are reported from there.
        if (strWord == "--")
            break;
        // Cuts off a value, so "--unexpected=5" is caught like "--unexpected". Shortened forms
        // need no test, as ParseCliOptions turns the guessing of names off.
        const std::string strName = strWord.substr(0, strWord.find('='));
        if (strWord.compare(0, 3, "--=") == 0 || strName == "--unexpected")
            return strWord;
    }
    return "";
}

} // namespace

// Works in stages: words the library would misread, the library's own parsing, stray words, --help
// and --version, then the values and the combinations of options. The first problem found ends the
// parse and is the only one reported, so the order of the checks decides which message the user
// sees. Some later checks also rely on earlier ones having passed. Apart from reading the
// --target-file files and looking up the --log directory, it touches nothing outside its
// arguments.
CliParseResult ParseCliOptions(int argc, const char* const argv[]) {
    const std::string strMisread = MisreadOptionWord(argc, argv);
    if (!strMisread.empty())
        return UsageError("unrecognised option '" + strMisread + "'");
    const po::options_description desc = Describe();
    po::variables_map vm;
    try {
        // No positional arguments and no abbreviations: a typo must not silently turn into
        // another option.
        const int nStyle =
            po::command_line_style::unix_style ^ po::command_line_style::allow_guessing;
        // Words that are not options are collected so that the message can name them.
        po::options_description all;
        // The hidden option is added to a copy of the table, not to the table Describe returns, so
        // --help does not list it. The -1 below lets it take any number of words.
        all.add(desc).add_options()("unexpected", po::value<std::vector<std::string>>());
        po::positional_options_description words;
        words.add("unexpected", -1);
        po::store(
            po::command_line_parser(argc, argv).options(all).positional(words).style(nStyle).run(),
            vm);
        po::notify(vm);
    } catch (const po::error& e) {
        // Unknown options, missing values and repeated single options arrive here as exceptions
        // and leave as an ordinary usage error with the library's text.
        return UsageError(e.what());
    }

    // Comes before --help, so a stray word is an error even beside it. Only the first such word is
    // named.
    if (vm.count("unexpected"))
        return UsageError("unexpected argument '" +
                          vm["unexpected"].as<std::vector<std::string>>().front() +
                          "' (nasscout-cli takes options only)");

    CliParseResult result;
    // Returns before any value is checked, so "--help --timeout abc" still prints the help. With
    // both --help and --version, the help wins.
    if (vm.count("help")) {
        result.action = CliParseResult::Action::Help;
        return result;
    }
    if (vm.count("version")) {
        result.action = CliParseResult::Action::Version;
        return result;
    }

    // A reference into the result, so what is set below is what the last line returns.
    CliOptions& opts = result.options;
    if (vm.count("timeout")) {
        const std::string strValue = vm["timeout"].as<std::string>();
        if (!ParseSeconds(strValue, opts.nTimeout))
            return UsageError("the argument ('" + strValue +
                              "') for option '--timeout' is invalid: give whole seconds, 0 to " +
                              std::to_string(kMaxTimeoutSeconds));
        // Lets the caller tell an explicit "--timeout 11" from the default of 11, which means a
        // search that may end earlier, or with --watch no end at all.
        opts.bTimeoutGiven = true;
    }
    if (vm.count("log")) {
        opts.strLogDir = vm["log"].as<std::string>();
        struct stat st {};
        // The test for an empty text comes first, as back() further down needs at least one
        // character. stat follows symbolic links, so a link to a directory is accepted.
        if (opts.strLogDir.empty() || stat(opts.strLogDir.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            return UsageError("the argument ('" + opts.strLogDir +
                              "') for option '--log' is invalid: not a directory");
        // The library appends the file name directly to the directory text.
        if (opts.strLogDir.back() != '/')
            opts.strLogDir += '/';
    }
    opts.bJson = vm.count("json") != 0;
    opts.bWatch = vm.count("watch") != 0;
    opts.bRaw = vm.count("raw") != 0;
    opts.bSingleInterface = vm.count("single-interface") != 0;
    opts.bVerbose = vm.count("verbose") != 0;
    opts.bDiagnose = vm.count("diagnose") != 0;

    // Gives "" for an option that was not used, so as<> is never called on an absent value, which
    // would throw.
    const auto text = [&vm](const char* strName) {
        return vm.count(strName) ? vm[strName].as<std::string>() : std::string();
    };
    opts.strPublishUrl = text("publish");
    opts.strFromUrl = text("from");
    opts.strSite = text("site");
    opts.strPasswordFile = text("password-file");
    opts.strCaFile = text("ca-file");
    opts.strCertFile = text("cert");
    opts.strKeyFile = text("key");
    opts.bHaDiscovery = vm.count("ha-discovery") != 0;
    // Taken from the count and not from the text, so that --publish with an empty value still
    // counts as given in the checks below. bFrom is made the same way.
    const bool bPublish = vm.count("publish") != 0;
    if (vm.count("summary-interval")) {
        constexpr unsigned kMaxSummaryInterval = 3600;
        const std::string strValue = text("summary-interval");
        // ParseSeconds allows 0 to 86400, so the narrower range of 1 to 3600 is tested on top. It
        // may already have stored a value such as 7200 by then, but the usage error discards the
        // options.
        if (!ParseSeconds(strValue, opts.nSummaryInterval) || opts.nSummaryInterval == 0 ||
            opts.nSummaryInterval > kMaxSummaryInterval)
            return UsageError("the argument ('" + strValue +
                              "') for option '--summary-interval' is invalid: give whole "
                              "seconds, 1 to " +
                              std::to_string(kMaxSummaryInterval));
        if (!bPublish)
            return UsageError("--summary-interval goes with --publish");
    }
    const bool bFrom = vm.count("from") != 0;
    if (bPublish && bFrom)
        return UsageError("--publish and --from do not go together: a finder publishes, "
                          "a reader lists what was published");
    if (bPublish && !opts.bWatch)
        return UsageError("--publish needs --watch (the list is published as it changes)");
    if (vm.count("site") && !bPublish)
        return UsageError("--site goes with --publish");
    if (opts.bHaDiscovery && !bPublish)
        return UsageError("--ha-discovery goes with --publish");
    // Closes a chain: --ha-forget needs --ha-discovery, that needs --publish, and that needs
    // --watch. Past this point each of them can count on the ones before it.
    if (vm.count("ha-forget") && !opts.bHaDiscovery)
        return UsageError("--ha-forget goes with --ha-discovery");
    if (vm.count("ha-forget"))
        opts.vHaForget = vm["ha-forget"].as<std::vector<std::string>>();
    if ((vm.count("password-file") || vm.count("ca-file")) && !bPublish && !bFrom)
        return UsageError("--password-file and --ca-file go with --publish or --from");
    if ((vm.count("cert") || vm.count("key")) && !bPublish && !bFrom)
        return UsageError("--cert and --key go with --publish or --from");
    // Both are single options, so each count is 0 or 1, and unequal counts mean that exactly one
    // was given.
    if (vm.count("cert") != vm.count("key"))
        return UsageError("--cert and --key go together: the certificate and its key");
    // A non-empty strLogDir stands for --log here, since an empty directory was refused above.
    if (bFrom &&
        (opts.bRaw || opts.bSingleInterface || !opts.strLogDir.empty() || vm.count("no-remember")))
        return UsageError("--from does not search, so --raw, --single-interface, --log and "
                          "--no-remember do not go with it");
    // Asks the map, because opts.bCsv is not filled in until further down; testing the field here
    // would always find it false.
    if (bFrom && vm.count("csv"))
        return UsageError("--csv does not go with --from (use --json)");
    if (bFrom && (opts.bDiagnose || vm.count("target") || vm.count("target-file") ||
                  vm.count("interface")))
        return UsageError("--from does not search, so --diagnose, --target, --target-file and "
                          "--interface do not go with it");
    opts.bCsv = vm.count("csv") != 0;
    opts.bNoRemember = vm.count("no-remember") != 0;
    opts.bAllStorage = vm.count("all-storage") != 0;
    // --diagnose and --json are left out on purpose, as both work with --all-storage. When several
    // clashing options are given, the message names the first in the order watch, csv, from.
    if (opts.bAllStorage && (opts.bWatch || opts.bCsv || bFrom))
        return UsageError(std::string("--all-storage lists once, as a table or with --json (or "
                                      "reports with --diagnose): it cannot be used with ") +
                          (opts.bWatch ? "--watch"
                           : opts.bCsv ? "--csv"
                                       : "--from"));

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
    // --json remains allowed and turns the report into one JSON object. Pairs such as --csv with
    // --watch never get this far, as the CSV checks above have already refused them.
    if (opts.bDiagnose && (opts.bWatch || opts.bRaw || opts.bCsv))
        return UsageError(std::string("option '--diagnose' runs one search and cannot be combined "
                                      "with '") +
                          (opts.bWatch ? "--watch"
                           : opts.bRaw ? "--raw"
                                       : "--csv") +
                          "'");
    // Kept as typed: no address, name or block is resolved or counted here, so a bad target is not
    // noticed in this function.
    if (vm.count("target"))
        opts.vTargets = vm["target"].as<std::vector<std::string>>();
    if (vm.count("target-file")) {
        // Files are read in the order given, and the first one that fails ends the parse. They
        // must come after --target, since the assignment above would overwrite targets appended
        // earlier.
        for (const std::string& strFile : vm["target-file"].as<std::vector<std::string>>()) {
            std::string strError;
            if (!ReadTargetFile(strFile, opts.vTargets, strError))
                return UsageError("the argument ('" + strFile +
                                  "') for option '--target-file' is invalid: " + strError);
        }
    }
    if (vm.count("sort")) {
        opts.strSort = vm["sort"].as<std::string>();
        DeviceSortKey key = DeviceSortKey::Arrival;
        // The key only proves that the word is known and is then dropped; the options carry the
        // text, which has to be parsed again where the list is sorted.
        if (!ParseDeviceSortKey(opts.strSort, key))
            return UsageError("the argument ('" + opts.strSort +
                              "') for option '--sort' is invalid: give ip, host or vendor");
        if (opts.bWatch || bFrom || opts.bDiagnose || opts.bRaw)
            return UsageError("--sort orders the one list of a search, so it does not go with "
                              "--watch, --from, --diagnose or --raw");
    }
    if (vm.count("interface")) {
        opts.vInterfaces = vm["interface"].as<std::vector<std::string>>();
        // One bad name refuses the whole command line, so a typing error cannot quietly narrow the
        // search to the remaining interfaces.
        for (const std::string& strName : opts.vInterfaces) {
            if (!IsInterfaceName(strName))
                return UsageError("the argument ('" + strName +
                                  "') for option '--interface' is invalid: not an interface name");
        }
    }
    if (vm.count("wake")) {
        opts.strWake = vm["wake"].as<std::string>();
        if (opts.strWake.empty())
            return UsageError("the argument for option '--wake' is empty: give the id or MAC "
                              "of the device");
        // Waking sends one packet; everything about a search is out of place with it.
        for (const char* strSearchOption :
             {"timeout", "json", "csv", "watch", "raw", "single-interface", "log", "no-remember",
              "target", "target-file", "sort", "diagnose", "publish", "from", "all-storage"}) {
            if (vm.count(strSearchOption))
                return UsageError(std::string("--wake sends one packet and does not search: "
                                              "it cannot be used with --") +
                                  strSearchOption);
        }
        if (opts.vInterfaces.size() > 1)
            return UsageError("--wake sends on one interface: give --interface once");
        // With --wake the interface says where to send, not where to search, so the name moves to
        // strInterface and vInterfaces is emptied. Without --interface, strInterface stays empty,
        // which stands for the remembered interface.
        if (!opts.vInterfaces.empty())
            opts.strInterface = opts.vInterfaces.front();
        opts.vInterfaces.clear();
    }
    // The action is still the default, Run.
    return result;
}

// Joins the hand-written synopsis, the option list made from Describe and the notes on behaviour.
// Only the option list and the target rate follow the code; the synopsis, ports, search times and
// exit codes are plain text, so a change to an option or to one of those values needs an edit here
// too. The text ends with a line end of its own.
std::string CliUsage() {
    std::ostringstream out;
    out << "Usage: nasscout-cli [--timeout SECONDS] [--json | --csv] [--watch] [--raw]\n"
           "                    [--single-interface] [--target ADDRESS]...\n"
           "                    [--target-file FILE]... [--sort ip|host|vendor]\n"
           "                    [--interface NAME]... [--log DIR/] [--verbose]\n"
           "                    [--no-remember] [--all-storage]\n"
           "                    [--publish URL [--site NAME] [--summary-interval SECONDS]\n"
           "                     [--ha-discovery [--ha-forget ID]...]]\n"
           "       nasscout-cli --from URL [--watch] [--json] [--timeout SECONDS]\n"
           "       (with a broker: [--password-file FILE] [--ca-file FILE]\n"
           "        [--cert FILE --key FILE])\n"
           "       nasscout-cli --diagnose [--json] [--timeout SECONDS]\n"
           "                    [--target ADDRESS]... [--target-file FILE]...\n"
           "                    [--interface NAME]... [--all-storage]\n"
           "       nasscout-cli --wake ID|MAC [--interface NAME]\n"
           "       nasscout-cli -h|--help | -V|--version\n"
           "Finds the network storage devices on the local network and lists them.\n\n"
        << FormatOptions(Describe())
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
           "\nSearch time: without --timeout, a search ends once the SSDP answer window\n"
           "(3 s after the probe, or after the sweep of the targets) has passed and no new\n"
           "device has come for a quiet period of 1 s; at the latest after 11 s. Devices\n"
           "that only announce themselves and do not answer a search need --watch or a\n"
           "longer --timeout. A --timeout shorter than the sweep of the targets is\n"
           "lengthened to it.\n"
           "\nExit status: 0 when at least one device was listed (and after --watch),\n"
           "1 when none was (also for --diagnose), 2 for a usage error, 3 when the broker\n"
           "could not be used (--from got no inventory in time, --publish could not start),\n"
           "4 when no search could be made (no discovery worker could be set up, or no\n"
           "interface is up with an IPv4 address and no --target was given), 5 when --from\n"
           "got an inventory but some sites' devices did not match their summaries in time\n"
           "(the list is printed and those sites named on stderr), 130 on SIGINT and 143 on\n"
           "SIGTERM during a search or before the list was written.\n"
           "With --wake: 0 when the packet was sent, 1 when it could not be (the reason is\n"
           "on stderr), 2 for a usage error.\n";
    return out.str();
}
