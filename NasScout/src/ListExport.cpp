// ListExport.cpp - the device list written to a file.
#include "ListExport.h"

#include "Controller.h"
#include "DeviceListFile.h"
#include "DeviceRows.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QSaveFile>
#include <QSortFilterProxyModel>

// Turns the table's found devices into a CSV or JSON file and reports the outcome as a caption.
// exportWithDialog() opens the dialog and returns; the dialog's fileSelected signal later runs
// writeTo(), which takes its rows from shownEntries(), and done() carries the result. Because the
// rows are read when the file is chosen, table changes made while the dialog is open are in the
// file. m_dialog is set while a dialog exists and keeps a second one from opening.
ListExport::ListExport(Controller& controller, QMainWindow& window, Captions captions,
                       QObject* parent)
    : QObject(parent), m_controller(controller), m_window(window), m_captions(std::move(captions)) {
}

std::vector<DeviceEntry> ListExport::shownEntries() const {
    std::vector<DeviceEntry> entries;
    const QAbstractItemModel* rows = m_controller.array_controller;
    for (int row = 0; row < rows->rowCount(); ++row) {
        const std::optional<ShownDevice> device = DeviceRows::deviceAt(rows->index(row, 0));
        if (device && !device->remembered)
            entries.push_back(device->entry);
    }
    return entries;
}

bool ListExport::writeTo(const QString& path, Format format, QString* error) const {
    std::vector<DeviceView> views;
    for (const DeviceEntry& entry : shownEntries())
        views.push_back(ViewOf(entry.record, entry.origin.strSender));
    const std::string text = format == Format::Json ? DeviceListJson(views) : DeviceListCsv(views);
    QSaveFile file(path);
    // The steps stop at the first failure. QSaveFile writes to a temporary file and replaces the
    // target only in commit(), so a short write leaves an older file at path as it was.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        if (error != nullptr)
            *error = file.errorString();
        return false;
    }
    return true;
}

ListExport::Format ListExport::formatFor(const QString& path) {
    return path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive) ? Format::Json : Format::Csv;
}

void ListExport::exportWithDialog() {
    if (m_dialog != nullptr) {
        m_dialog->raise();
        return;
    }
    const QString csv = m_captions.text(QStringLiteral("Export Filter CSV"));
    const QString json = m_captions.text(QStringLiteral("Export Filter JSON"));
    m_dialog = new QFileDialog(&m_window, m_captions.text(QStringLiteral("Export Title")),
                               QDir::homePath(), csv + QStringLiteral(";;") + json);
    m_dialog->setObjectName(QStringLiteral("exportDialog"));
    m_dialog->setAcceptMode(QFileDialog::AcceptSave);
    m_dialog->setFileMode(QFileDialog::AnyFile);
    m_dialog->setDefaultSuffix(QStringLiteral("csv"));
    m_dialog->selectFile(QStringLiteral("nas-devices.csv"));
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A name typed without an ending gets the default suffix, and formatFor() goes by the ending
    // alone. That is how the filter reaches the format: "list" under the JSON filter becomes
    // list.json.
    connect(m_dialog, &QFileDialog::filterSelected, m_dialog, [this, json](const QString& filter) {
        m_dialog->setDefaultSuffix(filter == json ? QStringLiteral("json") : QStringLiteral("csv"));
    });
    connect(m_dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        QString error;
        const bool ok = writeTo(path, formatFor(path), &error);
        const QString shown = QDir::toNativeSeparators(path);
        const std::size_t count = shownEntries().size();
        // The failure text stands unless the write succeeded. A count of 1 has its own caption; 0
        // or 3 both take the one with a number.
        QString note = m_captions.text(QStringLiteral("Export Failed"), {shown, error});
        if (ok && count == 1)
            note = m_captions.text(QStringLiteral("Export Done One"), {shown});
        else if (ok)
            note = m_captions.text(QStringLiteral("Export Done"), {QString::number(count), shown});
        emit done(ok, note);
    });
    // WA_DeleteOnClose destroys the dialog once it is closed; without this reset the next export
    // would call raise() on a deleted object.
    connect(m_dialog, &QObject::destroyed, this, [this] { m_dialog = nullptr; });
    m_dialog->open();
}
