// Captions.cpp - the added captions and their lookup.
#include "Captions.h"

#include <QHash>

// Supplies the window's wording by key and puts values into it. text() asks the lookup given to
// the constructor first, then the English table below, and at last falls back to the key itself,
// so a missing caption shows up as its key instead of a blank. The two-argument text() sends the
// result through fill(), which replaces %1 to %9. Both the table and the hash made from it are
// built once, on first use, and then only read.
const std::vector<AddedCaption>& addedCaptions() {
    // The first string is the key that callers pass, so changing it breaks the link to them, while
    // the second can be reworded freely as long as its %n numbers keep their meaning. A number may
    // appear twice, as %1 does in "Claim Warning", or out of order, as in "Claim Warning
    // Published", where %2 comes first. A single & marks the keyboard shortcut in menu and button
    // texts.
    static const std::vector<AddedCaption> table = {
        // The status line under the table.
        {"Status Searching", "Searching\u2026 %1 found"},
        {"Status One Found", "1 device found"},
        {"Status Found", "%1 devices found"},
        {"Status None Found", "No storage device answered"},
        {"Status Updated", "%1 \u00B7 list updated at %2"},
        {"Status Name", "Search status"},
        {"Warning Description", "Opens the search report"},
        // The search report's findings, by code, as the status line shows them.
        {"Warning no-ipv4-interface", "No network connection: no interface with an IPv4 address"},
        {"Warning no-port-67-privilege", "Broadcast search unavailable: no permission for port 67"},
        {"Warning port-67-in-use",
         "Broadcast search unavailable: port 67 is held by another program"},
        {"Warning port-1900-in-use", "Announcements missed: port 1900 is held by another program"},
        {"Warning send-refused", "Search blocked: the firewall refuses outgoing UDP"},
        {"Warning send-failed", "Some probes were not sent"},
        {"Warning no-multicast-route", "SSDP-style search may not leave: no route for multicast"},
        {"Warning worker-failed", "Part of the search is not running"},
        {"Warning receive-overflow", "Some answers were lost: the receive buffer was full"},
        {"Warning list-full", "The device list is full: new devices were refused"},
        {"Warning sender-limit", "One sender announced too many devices: the rest were refused"},
        {"Warning vendor-not-accepted", "Devices of other vendors answered and are not listed"},
        {"Warning nothing-answered", "Why did nothing answer? See the search report"},
        {"Warning no-worker-status", "The search could not report on its workers"},
        // The search report dialog.
        {"Report Title", "Search report"},
        {"Report Intro", "What the search could and could not do on this computer:"},
        {"Copy", "&Copy"},
        {"Close", "Close"},
        // Names and descriptions for screen readers.
        {"Table Name", "Storage devices"},
        {"Table Description",
         "Storage devices found on this network. Enter opens the selected device's web page."},
        {"Log In Description", "Opens the selected device's web page"},
        {"Refresh Description", "Empties the list and searches again"},
        {"My storage Description", "Opens the selected device's file share"},
        // Menus and actions.
        {"Menu File", "&File"},
        {"Export", "&Export\u2026"},
        {"Add Address", "&Add address\u2026"},
        {"Added Addresses", "Added a&ddresses\u2026"},
        {"Quit", "&Quit"},
        {"Menu View", "&View"},
        {"Show Details", "Show &details"},
        {"Live List", "&Keep the list up to date"},
        {"Show Remembered", "Show &remembered devices"},
        {"Show Other Storage", "Also show &other storage"},
        {"Found By", "found by %1"},
        {"Menu Device", "&Device"},
        {"Open Web Page", "Open &web page"},
        {"Open File Share", "Open file &share"},
        {"Copy IP", "&Copy IP address"},
        {"Copy Details", "Copy &details"},
        {"Wake Up", "Wake &up"},
        {"Menu Help", "&Help"},
        {"Search Report", "Search &report\u2026"},
        // The details pane.
        {"Details Title", "Details"},
        {"Details None", "Select a device to see its details."},
        {"Field Host", "Host name"},
        {"Field IP", "IP address"},
        {"Field Sender", "Answered from"},
        {"Field Vendor", "Vendor"},
        {"Field Product", "Product"},
        {"Field Firmware", "Firmware"},
        {"Field OS", "OS version"},
        {"Field ID", "Device ID"},
        {"Field Interface", "Found on"},
        {"Field MAC", "MAC address"},
        {"Field Last Seen", "Last seen"},
        {"Value Unknown", "not known"},
        {"Copy Details Description", "Copies every field of the selected device"},
        {"Claim Warning",
         "This device says its address is %1, but its answer came from %2, and %1 is not on "
         "this computer's networks."},
        {"Claim Warning Own",
         "This device says its address is %1, which is this computer's own address, but its "
         "answer came from %2."},
        {"Claim Warning Published",
         "The site %2 published this device with the address %1, which is not on this "
         "computer's networks."},
        {"Claim Warning Published Own",
         "The site %2 published this device with the address %1, which is this computer's own "
         "address."},
        // Remembered devices.
        {"Last Seen At", "last seen %1"},
        {"Not Found Now", "Not found in this search; last seen %1."},
        // Opening a device.
        {"Refused Unspecified", "Not opened: %1 is no device's address."},
        {"Refused Loopback",
         "Not opened: %1 is this computer's own loopback address, not a device on the network."},
        {"Refused Multicast", "Not opened: %1 is a multicast group, not a device."},
        {"Refused Broadcast", "Not opened: %1 is a broadcast address, not a device."},
        {"Refused Reserved", "Not opened: %1 is a reserved address, not a device."},
        {"Confirm Title", "Open this address?"},
        {"Confirm Open",
         "%1 says its address is %2, but its answer came from %3, and %2 is not on this "
         "computer's networks. Open %4 anyway?"},
        {"Confirm Open Own",
         "%1 says its address is %2, which is this computer's own address, but its answer came "
         "from %3. Open %4 anyway?"},
        {"Confirm Open Published",
         "%1 was published by the site %2 with the address %3, which is not on this computer's "
         "networks. Open %4 anyway?"},
        {"Confirm Open Published Own",
         "%1 was published by the site %2 with the address %3, which is this computer's own "
         "address. Open %4 anyway?"},
        {"Open Anyway", "&Open"},
        {"Cancel", "Cancel"},
        {"Copied", "Copied: %1"},
        // Wake-on-LAN.
        {"Wake Title", "Wake up"},
        {"Wake Sent", "Wake-up packet for %1 sent to %2 on %3."},
        {"Wake No MAC",
         "%1 cannot be woken: its MAC address is not known. It becomes known once this computer "
         "has exchanged data with the device while it was on."},
        {"Wake Failed", "%1 could not be woken: %2"},
        // Export.
        {"Export Title", "Export the device list"},
        {"Export Filter CSV", "CSV files (*.csv)"},
        {"Export Filter JSON", "JSON files (*.json)"},
        {"Export Done", "%1 devices written to %2."},
        {"Export Done One", "1 device written to %1."},
        {"Export Failed", "The list could not be written to %1: %2"},
        // Added addresses.
        {"Add Address Title", "Add address"},
        {"Add Address Prompt",
         "An IPv4 address, a host name, or a block such as 192.168.5.0/24 (at most /22). Every "
         "search asks there too."},
        {"Add Address Refused", "Not added: %1"},
        {"Added Addresses Title", "Added addresses"},
        {"Added Addresses Empty", "No address is added. File \u2192 Add address\u2026 adds one."},
        {"Remove", "&Remove"},
        {"Added Address Searching", "Searching %1 too."},
        {"Broker Menu", "Also show devices from &broker\u2026"},
        {"Broker Title", "Devices from a broker"},
        {"Broker Enable", "Also show the devices that other sites' finders publish to this broker"},
        {"Broker URL", "Broker (mqtt://[user@]host[:port] or mqtts://\u2026):"},
        {"Broker Prefix", "Topic prefix:"},
        {"Broker Password File", "Password file (optional; else NASSCOUT_MQTT_PASSWORD):"},
        {"Broker Bad Setting", "The broker setting cannot be used: %1"},
        {"Broker Note", "Broker: %1"},
        {"Broker Bad Addresses",
         "Broker: left out %1 published devices whose address is no device's address (first: "
         "%2)."},
        {"Site Column", "Site"},
        {"Site Offline", "%1 (offline)"},
        {"Site Stale", "%1 (stale)"},
        {"Site Incomplete", "%1 (incomplete)"},
        // Added by the window's second round.
        {"Central Name", "Storage devices window"},
        {"Splitter Name", "Device list and details"},
        {"Splitter Handle Name", "Resize the details pane"},
        {"Countdown Name", "Search countdown"},
        {"Status Bar Name", "Status bar"},
        {"Size Grip Name", "Resize the window"},
        {"Note Name", "Last message"},
        {"Menu Bar Name", "Menu bar"},
        {"Open Secure Web Page", "Open secure web page (&https)"},
        {"Filter Placeholder", "Filter by host, address, vendor, MAC or site"},
        {"Filter Name", "Filter the list"},
        {"Find", "&Find\u2026"},
        {"Notify New", "&Notify me of new devices"},
        {"Notify New Summary", "New storage device: %1"},
        {"Notify New Body", "%1 at %2"},
        {"Menu Columns", "&Columns"},
        {"Open Web Port", "Open web page on port %1"},
        {"Clear Filter Name", "Clear the filter"},
        {"Details Warning Name", "Device warning"},
    };
    return table;
}

// An empty Lookup is allowed: text() tests it before calling, and then works from the English
// table alone.
Captions::Captions(Lookup lookup) : m_lookup(std::move(lookup)) {}

// For example, "Copy IP" gives "&Copy IP address" when the lookup has no entry for it, and a key
// found in neither place, say "No Such Key", comes back unchanged.
QString Captions::text(const QString& key) const {
    if (m_lookup) {
        const std::optional<FontNode> entry = m_lookup(key);
        // Two things can be absent, the entry and the String inside it, and either one leads on to
        // the English table. The test is for presence, not content: a String that is there but
        // empty is returned as it is.
        if (entry && entry->String)
            return *entry->String;
    }
    // The lambda is called on the spot, so the hash is filled once, when control first gets here,
    // and later calls only search it. C++ makes the initialisation of a local static thread-safe.
    static const QHash<QString, QString> english = [] {
        QHash<QString, QString> texts;
        // insert() replaces the value of an existing key, so if a key were entered twice in the
        // table, the later line would win without notice. Both strings are decoded as UTF-8, which
        // the ellipses and arrows in the table need.
        for (const AddedCaption& caption : addedCaptions())
            texts.insert(QString::fromUtf8(caption.key), QString::fromUtf8(caption.english));
        return texts;
    }();
    // The second argument is the value returned when the key is not found, here the key itself.
    return english.value(key, key);
}

QString Captions::text(const QString& key, const QStringList& values) const {
    // Filling comes after the lookup, so captions from the lookup and from the English table
    // follow the same placeholder rules.
    return fill(text(key), values);
}

// Goes through the pattern once and never scans a value it has put in, so a device name containing
// "%2" appears literally, whereas chained QString::arg() calls would replace it. With "%1 found by
// %2" and the values "%2" and "lab", the result is "%2 found by lab". Values without a placeholder
// in the pattern are ignored.
QString Captions::fill(const QString& pattern, const QStringList& values) {
    QString filled;
    // Only a starting size; the string grows when the values are longer than their placeholders.
    filled.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // Only one digit is read, so "%12" means value 1 followed by the character 2. The length
        // test comes before at(i + 1), which would otherwise read past the end when a pattern ends
        // in a percent sign.
        if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            const int number = pattern.at(i + 1).digitValue();
            // Numbers count from 1 and the list from 0, hence the minus one below. "%0", or "%3"
            // with only two values, fails this test and stays in the text as written, which also
            // keeps at() within range.
            if (number >= 1 && number <= values.size()) {
                filled += values.at(number - 1);
                // Steps over the digit, and the loop's own increment then moves past it. For "%1
                // at %2", the percent sign at 0 is replaced, i becomes 1 here and 2 in the loop,
                // so copying goes on with the space.
                ++i;
                continue;
            }
        }
        // Takes ordinary characters and any percent sign that starts no usable placeholder. There
        // is no escape for a percent sign: "%%1" gives one percent sign followed by value 1.
        filled += c;
    }
    return filled;
}
