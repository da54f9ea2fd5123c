// OtherStorageList.cpp - the other storage in the window.
#include "OtherStorageList.h"

#include "DeviceListModel.h"
#include "DeviceRows.h"
#include "NeighbourTable.h"
#include "StorageList.h"
#include "StorageOutput.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QStandardItemModel>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// As long as the finder's countdown: the rows come when the buttons become usable.
constexpr auto kSearchTime = std::chrono::seconds(10);

// Adds rows for storage boxes found by a separate search to the finder's table. searchStarted()
// runs the search on a detached thread, which queues its report to the GUI thread; takeReport()
// stores the boxes in m_boxes and syncRows() turns them into rows. syncRows() starts by removing
// the rows it added before, so it can be called whenever the table or the boxes change.
// m_searching allows one search at a time.
QString joined(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list.join(QStringLiteral(", "));
}

} // namespace

OtherStorageList::OtherStorageList(DeviceListModel& list, Captions captions, QObject* parent)
    : QObject(parent), m_list(list), m_captions(std::move(captions)) {
    setObjectName(QStringLiteral("otherStorageList"));
}

// Hiding forgets the boxes, and syncRows() then only removes their rows. Showing starts a search,
// whose boxes appear once its report arrives.
void OtherStorageList::setShown(bool shown) {
    m_shown = shown;
    if (!m_shown)
        m_boxes.clear();
    else
        searchStarted();
    syncRows();
}

void OtherStorageList::searchStarted() {
    // If the list is hidden and shown again during a search, no second one starts: the report of
    // the running search fills the table.
    if (!m_shown || m_searching)
        return;
    m_searching = true;
    const auto deadline = std::chrono::steady_clock::now() + kSearchTime;
    // The worker only carries this guarded pointer. It is tested in the queued call on the GUI
    // thread, where this object lives, so the object may be deleted while the search runs.
    QPointer<OtherStorageList> self(this);
    std::thread([self, deadline] {
        AllStorage::SearchReport report = AllStorage::SearchAllStorage({}, deadline);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, report = std::move(report)]() mutable {
                if (self)
                    self->takeReport(std::move(report));
            },
            Qt::QueuedConnection);
    }).detach();
}

void OtherStorageList::takeReport(AllStorage::SearchReport report) {
    // Cleared before the test for hidden, since otherwise a report arriving while hidden would
    // block every later search.
    m_searching = false;
    if (!m_shown)
        return;
    m_boxes = std::move(report.vBoxes);
    syncRows();
    QStringList problems;
    for (const std::string& problem : report.vProblems)
        problems << QString::fromStdString(problem);
    emit searched(problems.join(QStringLiteral("; ")));
}

void OtherStorageList::syncRows() {
    auto* model = m_list.rows();
    const NeighbourTable::Snapshot neighbours = NeighbourTable::ReadSnapshot();
    std::vector<AllStorage::ListedDevice> listed;
    // Going from the last row up keeps the remaining indexes valid: removing row 4 does not move
    // rows 0 to 3.
    for (int row = model->rowCount() - 1; row >= 0; --row) {
        const std::optional<ShownDevice> device = DeviceRows::deviceAt(model->index(row, 0));
        if (model->index(row, 0).data(DeviceRows::kOtherStorageRole).isValid())
            model->removeRow(row);
        else if (device && !device->remembered && device->site.isEmpty()) {
            // Address, host name and MAC are gathered so that WithoutListed() can leave out boxes
            // that already have a row as a found device. strnlen() stops at the field's size, so a
            // text that fills its field without a terminator is not read past the end.
            const deviceinfo& record = device->entry.record;
            AllStorage::ListedDevice shown;
            shown.strIp.assign(record.ip, strnlen(record.ip, sizeof record.ip));
            shown.strHost.assign(record.host, strnlen(record.host, sizeof record.host));
            shown.strMac = neighbours.MacFor(shown.strIp, device->entry.origin.strInterface);
            listed.push_back(std::move(shown));
        }
    }
    // This test comes after the loop because the old rows must go even when nothing is to be
    // added.
    if (!m_shown)
        return;
    const QStringList keys = m_list.columnKeys();
    for (const AllStorage::StorageBox& box : AllStorage::WithoutListed(m_boxes, listed)) {
        const AllStorage::BoxAddress* address = AllStorage::PreferredAddress(box);
        // A box without a preferred address still gets a row, with an empty address text.
        const std::string addressText = address != nullptr ? AllStorage::AddressText(*address) : "";
        ShownDevice device;
        device.entry = DeviceRows::entryFromTexts("", addressText, box.strName, box.strModel,
                                                  box.strManufacturer, "", "");
        device.mac = QString::fromStdString(box.strMac);
        // The row's texts as for any device, but whole: the address may be longer than a
        // record's slot (an IPv6 address with its interface), and the model says what found it.
        DeviceListModel::Row row = DeviceListModel::rowFromRecord(device.entry.record);
        // Raw bytes as the box sent them; the items make them safe to draw.
        row.insert(QStringLiteral("HomeHost"), QString::fromUtf8(box.strName.c_str()));
        row.insert(QStringLiteral("IP"), QString::fromStdString(addressText));
        const QString product = QString::fromUtf8(box.strModel.c_str());
        const QString foundBy = m_captions.text(QStringLiteral("Found By"), {joined(box.vFoundBy)});
        // With a model "X1" found by "UPnP", the cell reads "X1 · " and then the Found By caption
        // filled with "UPnP"; without a model it is the caption alone.
        row.insert(QStringLiteral("DeviceType"),
                   product.isEmpty() ? foundBy : product + QStringLiteral(" \u00B7 ") + foundBy);
        QList<QStandardItem*> items =
            DeviceRows::makeItems(row, device, keys, model->columnCount(), m_captions);
        // This role does two jobs: it holds the row's web and file-share URLs, and it marks the
        // row as one to remove in the next syncRows(). Without it each call would add the boxes
        // again.
        items.first()->setData(
            QVariantMap{
                {QStringLiteral("http"), QString::fromStdString(AllStorage::LogInUrl(box))},
                {QStringLiteral("smb"), QString::fromStdString(AllStorage::MyStorageUrl(box))}},
            DeviceRows::kOtherStorageRole);
        model->appendRow(items);
    }
}
