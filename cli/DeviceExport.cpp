// DeviceExport.cpp - CSV and JSON of the registry's entries.
#include "DeviceExport.h"

// Pairs each registry entry's record with its sender address as a device view and hands the views
// to the shared CSV and JSON writers, so both formats start from the same data.
DeviceView EntryView(const DeviceEntry& entry) {
    return ViewOf(entry.record, entry.origin.strSender);
}

std::vector<DeviceView> EntryViews(const std::vector<DeviceEntry>& entries) {
    std::vector<DeviceView> views;
    // One allocation is enough, since each entry yields exactly one view.
    views.reserve(entries.size());
    for (const DeviceEntry& entry : entries)
        views.push_back(EntryView(entry));
    return views;
}

nlohmann::ordered_json DeviceEntryToJson(const DeviceEntry& entry) {
    return ViewToJson(EntryView(entry), FromKey::Text);
}

std::string ExportCsv(const std::vector<DeviceEntry>& entries) {
    return DeviceListCsv(EntryViews(entries));
}

std::string ExportJson(const std::vector<DeviceEntry>& entries) {
    return DeviceListJson(EntryViews(entries));
}
