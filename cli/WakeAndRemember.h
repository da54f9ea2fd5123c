// WakeAndRemember.h - nasscout-cli's --wake, and the remembering of the devices it lists.
//
// Threads: plain functions over their arguments (RememberListed also reads and writes the
// file it is given); call them from one thread at a time.
#pragma once

#include "DeviceSearchInterface.h"
#include "RememberedDevices.h"
#include "WakeOnLan.h"

#include <functional>
#include <string>
#include <vector>

// What --wake ID|MAC is to do, from its argument, --interface and the remembered devices.
struct WakePlan {
    enum class Outcome {
        Send,       // send to mac, on interfaceName or the subnet of lastAddress
        CannotWake, // a known reason (no MAC known, nothing by that name): exit 1
        Usage       // the command line does not say enough: exit 2
    };
    Outcome outcome = Outcome::CannotWake;
    std::string mac;           // aa:bb:cc:dd:ee:ff
    std::string interfaceName; // "" to take the interface from lastAddress
    std::string lastAddress;   // the device's last address; "" for a MAC given directly
    std::string device;        // the device in words, for the messages
    std::string error;         // for CannotWake and Usage: one line, no line end
};

// A remembered device (by id, or by its MAC) is woken with its MAC, on interfaceName when
// given, else on the interface it was last seen on, else on the subnet of its last address.
// A MAC that is not remembered needs interfaceName.
WakePlan PlanWake(const std::string& target, const std::string& interfaceName,
                  const RememberedDevices& remembered);

// The line that says what was sent where.
std::string WakeSentLine(const WakePlan& plan, const WakeOnLan::Result& result);

// Adds the entries to the devices remembered in the file at path (each with the MAC macFor
// gives for it) and saves. "" when all went well, else one line saying what went wrong.
std::string RememberListed(const std::vector<DeviceEntry>& entries, const std::string& path,
                           const std::function<std::string(const DeviceEntry&)>& macFor);
