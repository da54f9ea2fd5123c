// SearchReport.h - what the search could not do, for the status line and the report dialog:
// the diagnostics report, its problems and warnings each in the user's language (a caption per
// finding code, the report's own summary when the language file has none).
//
// Threads: GUI thread only (collecting reads the library's and the registry's state, /proc,
// and opens one socket; it sends nothing).
#pragma once

#include "Captions.h"
#include "Diagnostics.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class SearchReport : public QObject {
    Q_OBJECT
public:
    // Makes the report of the running search; tests give one of their own.
    using Collector = std::function<Diagnostics::Report(const Diagnostics::SearchContext&)>;

    explicit SearchReport(Captions captions, Collector collect = {}, QObject* parent = nullptr);

    // Takes a new report of the search (the window searches for 11 s on every interface, also
    // at the given targets).
    void collect(const std::vector<std::string>& targets, std::size_t targetAddresses);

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
    Captions m_captions;
    Collector m_collect;
    QStringList m_warnings;
    QStringList m_summaries;
    QString m_text;
};
