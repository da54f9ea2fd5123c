// WakeAndRemember.cpp - planning a wake-up, remembering the devices listed.
#include "WakeAndRemember.h"

#include "DeviceFormat.h"

#include <array>

namespace {

// Decides what a wake request should do and keeps the store of remembered devices up to date.
// PlanWake only fills in a WakePlan and sends nothing; the caller acts on its outcome and, after
// sending, gets the confirmation from WakeSentLine. RememberListed loads the store, merges the
// listed devices and saves it, which is what lets a later PlanWake find them. Device texts and the
// user's target pass through Shown before they enter a plan's messages.
std::string Shown(const std::string& strText) {
    return EscapeDeviceText(strText.data(), strText.size(), TextTarget::Terminal);
}

// "nas-one (id nas-1, last seen at 10.77.1.10)": the device in words, for the messages.
std::string Describe(const RememberedDevice& d) {
    std::string strText = "id " + Shown(d.id);
    if (!d.ip.empty())
        strText += ", last seen at " + Shown(d.ip);
    return d.host.empty() ? "the device (" + strText + ")" : Shown(d.host) + " (" + strText + ")";
}

} // namespace

WakePlan PlanWake(const std::string& target, const std::string& interfaceName,
                  const RememberedDevices& remembered) {
    WakePlan plan;
    std::array<unsigned char, 6> mac{};
    const bool bIsMac = WakeOnLan::ParseMac(target, mac);

    // The store is asked before the target is treated as a bare MAC, so a remembered device's MAC
    // brings its interface and address along.
    if (const RememberedDevice* pDevice = remembered.Find(target)) {
        plan.device = Describe(*pDevice);
        // This return and the last one leave outcome at its default, CannotWake.
        if (pDevice->mac.empty()) {
            plan.error = "no MAC address is known for " + plan.device +
                         ", so it cannot be woken; its MAC is learnt when it is found on a "
                         "network this machine is on, or give it: --wake aa:bb:cc:dd:ee:ff "
                         "--interface NAME";
            return plan;
        }
        plan.outcome = WakePlan::Outcome::Send;
        plan.mac = pDevice->mac;
        // The caller's choice wins over the stored interface; if both are empty, lastAddress is
        // all that is left to choose the subnet by.
        plan.interfaceName = interfaceName.empty() ? pDevice->interfaceName : interfaceName;
        plan.lastAddress = pDevice->ip;
        return plan;
    }
    if (bIsMac) {
        // From here on the plan carries FormatMac's spelling, not the one typed.
        plan.mac = WakeOnLan::FormatMac(mac);
        plan.device = plan.mac;
        // Without a remembered device there is no lastAddress to fall back on.
        if (interfaceName.empty()) {
            plan.outcome = WakePlan::Outcome::Usage;
            plan.error = "--wake " + plan.mac +
                         ": no remembered device has this MAC, so say where to send it with "
                         "--interface NAME";
            return plan;
        }
        plan.outcome = WakePlan::Outcome::Send;
        plan.interfaceName = interfaceName;
        return plan;
    }
    plan.error = "'" + Shown(target) +
                 "' is neither the id of a remembered device nor a MAC address "
                 "(aa:bb:cc:dd:ee:ff); devices are remembered when nasscout-cli lists them";
    return plan;
}

std::string WakeSentLine(const WakePlan& plan, const WakeOnLan::Result& result) {
    std::string strLine = "Sent a Wake-on-LAN magic packet for " + plan.mac + " to " +
                          result.broadcast + " port " + std::to_string(WakeOnLan::kWakePort) +
                          " on " + result.interfaceName;
    // For a bare MAC, device equals mac, and adding it would only repeat the address.
    if (!plan.device.empty() && plan.device != plan.mac)
        strLine += ": " + plan.device;
    return strLine;
}

std::string RememberListed(const std::vector<DeviceEntry>& entries, const std::string& path,
                           const std::function<std::string(const DeviceEntry&)>& macFor) {
    RememberedDevices remembered;
    std::string strLoadError, strSaveError;
    // A load error does not stop the run: its text is kept for the returned line, and the new
    // entries are still added and saved.
    remembered.Load(path, &strLoadError);
    for (const DeviceEntry& entry : entries)
        remembered.Remember(entry, macFor(entry));
    if (remembered.Save(path, &strSaveError))
        return strLoadError.empty()
                   ? ""
                   : strLoadError + " (the old file is kept as " + path + ".damaged)";
    // When both steps fail, the save error comes first and the load error follows after "; also".
    return "the devices found are not remembered: " + strSaveError +
           (strLoadError.empty() ? "" : "; also " + strLoadError);
}
