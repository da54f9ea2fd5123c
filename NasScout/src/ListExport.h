// ListExport.h - File > Export…: the devices in the table, in the order shown, as a CSV or
// JSON file (the fields of nasscout-cli --json). Greyed remembered devices are not part of it.
//
// Threads: GUI thread only.
#pragma once

#include "Captions.h"
#include "DeviceSearchInterface.h"

#include <QObject>
#include <QString>

#include <vector>

class Controller;
class QFileDialog;
class QMainWindow;

class ListExport : public QObject {
    Q_OBJECT
public:
    enum class Format { Csv, Json };

    ListExport(Controller& controller, QMainWindow& window, Captions captions,
               QObject* parent = nullptr);

    // The found devices of the table, in the order shown.
    std::vector<DeviceEntry> shownEntries() const;
    // Writes them to path (whole or not at all). False with a reason in error on failure.
    bool writeTo(const QString& path, Format format, QString* error) const;
    // JSON for a name ending in .json (any case), else CSV.
    static Format formatFor(const QString& path);

    // Asks for a file (a dialog of the window, the CSV or JSON filter) and writes it; the
    // outcome comes back through done().
    void exportWithDialog();
    // The dialog while it is open; null otherwise.
    QFileDialog* dialog() const { return m_dialog; }

signals:
    // What happened, in words for the status line; ok false when nothing was written.
    void done(bool ok, const QString& note);

private:
    Controller& m_controller;
    QMainWindow& m_window;
    Captions m_captions;
    QFileDialog* m_dialog = nullptr;
};
