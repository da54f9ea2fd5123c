// DeviceProfile.h - one simulated storage device and the text form it is given in.
//
// A device is one line of blank-separated key=value pairs, values percent-decoded (%20 is a
// blank), for example
//     ip=10.77.1.10 id=A1 host=nas1 vendor=QEV product=NS100 firmware=1.2 os=2.1 type=1
// Only ip= is required. Lines of a device file that are empty or start with # are skipped.
//
// Threads: plain functions over values; safe from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace devsim {

struct DeviceProfile {
    std::string ip;                 // the device's own IPv4 address; it answers from it
    std::string id = "devsim-0001"; // USN uuid and "id=" of the broadcast answer
    std::string host = "nas";       // host name
    std::string vendor = "QEV";     // vendor (factory) name
    std::string product = "NS100";  // product (model) name
    std::string firmware = "1.0.0"; // firmware text
    std::string os = "2.1";         // device OS version, after ZEPH/
    int type = 1;                   // kind byte of the broadcast answer, 0..255
    bool broadcast = true;          // answers the 148-byte probe on UDP 68
    bool ssdp = true;               // answers M-SEARCH and sends alive/byebye
    bool answer = true;             // false: answers no probe and no search, still announces
    std::string location;           // LOCATION value; empty: http://<ip>:5000/description.xml
};

// A device line that cannot be used: unknown key, bad value, missing ip=.
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes %XX escapes; throws ProfileError on a bad escape.
std::string PercentDecode(const std::string& text);

// Parses one device line. Throws ProfileError naming the offending pair.
DeviceProfile ParseDeviceProfile(const std::string& line);

// Parses a whole device file's text: one device per line, # comments and empty lines skipped.
// Errors name the line number. A device without id= gets one made from its address.
std::vector<DeviceProfile> ParseDeviceList(const std::string& text);

// Parses "broadcast,ssdp", "ssdp", ...: sets the two flags. Throws ProfileError on other words.
void ParseProtocols(const std::string& text, bool& broadcast, bool& ssdp);

// The LOCATION value the device announces.
std::string LocationOf(const DeviceProfile& device);

} // namespace devsim
