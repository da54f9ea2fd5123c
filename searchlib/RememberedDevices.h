// RememberedDevices.h - the devices found before, kept by id in a small JSON file, so that a
// front end can show a device that is not answering now and wake it.
//
// Texts are raw bytes as the device sent them (the registry's slots). In the file, bytes that
// are not valid UTF-8, and the backslash itself, are written as the four characters \xHH, so
// the file is always valid JSON and reading it gives back the same bytes.
//
// A file that cannot be read whole (not JSON, wrong shape, damaged entries, too big) gives the
// entries that can be read and an error text; the next Save to that path keeps the old file
// beside the new one as PATH.damaged, so nothing in it is lost.
//
// Threads: one object is used by one thread at a time; distinct objects are independent (two
// processes saving the same path leave one whole file, the later one).
#pragma once

#include "DeviceSearchInterface.h"

#include <cstdint>
#include <string>
#include <vector>

struct RememberedDevice {
    std::string id, ip, mac, host, product, vendor, firmware, osVersion, interfaceName, sender;
    std::int64_t lastSeen = 0; // seconds since the epoch
};

class RememberedDevices {
public:
    // The most devices kept; when a new one comes beyond it, the one seen longest ago goes.
    static constexpr std::size_t kCapacity = 512;
    // A file bigger than this is not one we wrote (512 devices take about 200 KiB).
    static constexpr std::size_t kMaxFileBytes = 4u << 20;

    // $NASSCOUT_REMEMBERED_FILE when set; else $XDG_CONFIG_HOME (when absolute) or
    // ~/.config, then nasscout/remembered.json; "" when no home directory is known.
    static std::string DefaultPath();

    // Replaces the devices held by those in the file at path. A missing file is an empty list
    // (true). Otherwise false with a reason in *error (when error is not null) whenever some
    // of the file could not be read; what could be read is held all the same.
    bool Load(const std::string& path, std::string* error);
    // Writes the devices to path: a temporary file beside it, mode 0600, then renamed over it;
    // the directory is made (0700) when missing. False with a reason in *error on failure;
    // the file at path is then as it was.
    bool Save(const std::string& path, std::string* error);

    // Load and Save without the file: the devices from the text of a file (source names it in
    // the error text), and the text Save writes.
    bool LoadFromText(const std::string& text, const std::string& source, std::string* error);
    std::string ToText() const;

    // Takes in one registry entry with the MAC found for it ("" when none): updates the
    // device with the same id, or adds it. The old MAC stays when mac is empty; texts that
    // are empty now keep their old value; the interface and sender stay only while the
    // address is the same. Entries without an id are not kept.
    void Remember(const DeviceEntry& entry, const std::string& mac);
    // Takes in a device as it is, by its id (the same rules as above).
    void Remember(const RememberedDevice& device);
    // Removes the device with this id; false when there was none.
    bool Forget(const std::string& id);

    // The device with this id, else (when idOrMac is a MAC address) the most recently seen
    // device with that MAC; null when none. Valid until the next change of this object.
    const RememberedDevice* Find(const std::string& idOrMac) const;
    // Every device, most recently seen first.
    std::vector<RememberedDevice> All() const;
    std::size_t Size() const { return m_vDevices.size(); }

private:
    // The devices as All orders them, without copying them.
    std::vector<const RememberedDevice*> MostRecentFirst() const;

    std::vector<RememberedDevice> m_vDevices;
    // The path of the last Load that could not read the whole file: kept aside when saved.
    std::string m_strDamagedPath;
};
