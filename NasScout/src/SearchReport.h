// SearchReport.h - what the search could not do, for the status line and the report dialog:
// the diagnostics report, its problems and warnings each in the user's language (a caption per
// finding code, the report's own summary when the language file has none).
//
// Threads: the object lives on the GUI thread. Collecting (the library's and the registry's
// state, /proc walked descriptor by descriptor, one socket; nothing is sent) and formatting run
// on a thread of the report's own, one report at a time, so the GUI thread never waits on
// them; the result comes back to the GUI thread as changed().
#pragma once

#include "Captions.h"
#include "Diagnostics.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QThread>

#include <functional>
#include <string>
#include <vector>

class SearchReport : public QObject {
    Q_OBJECT
public:
    // Makes the report of the running search; tests give one of their own.
    using Collector = std::function<Diagnostics::Report(const Diagnostics::SearchContext&)>;

    explicit SearchReport(Captions captions, Collector collect = {}, QObject* parent = nullptr);
    // Waits for a report being taken (the collector reads and returns; it does not block).
    ~SearchReport() override;

    // Starts taking a new report of the search (the window searches for 11 s on every
    // interface, also at the given targets) and returns at once; changed() follows. A call
    // while one is being taken is kept and taken after it, the latest targets winning.
    void collect(const std::vector<std::string>& targets, std::size_t targetAddresses);
    // Whether a report is being taken or waits to be.
    bool busy() const { return m_running; }

    // The problems and warnings, problems first, each one line in the user's language.
    QStringList warnings() const { return m_warnings; }
    // The same in the report's own words (one summary per line).
    QStringList summaries() const { return m_summaries; }
    // The whole report for a person.
    QString text() const { return m_text; }

    // The caption key of a finding's line: "Warning " and its code.
    static QString captionKey(const std::string& code);

signals:
    // A new report was taken.
    void changed();

private:
    struct Taken {
        Diagnostics::Report report;
        QString text;
    };
    void start(Diagnostics::SearchContext context);
    void finished(const Taken& taken);

    Captions m_captions;
    Collector m_collect;
    QThread m_thread;            // where the collector and the formatter run
    QObject* m_worker = nullptr; // lives on m_thread; runs the jobs posted to it
    bool m_running = false;
    bool m_pending = false;
    Diagnostics::SearchContext m_pendingContext;
    QStringList m_warnings;
    QStringList m_summaries;
    QString m_text;
};
