// SearchReport.cpp - the diagnostics report in the window.
#include "SearchReport.h"

// Turns a diagnostics report into lines for the window and one full text, kept until the next
// collect(). Captions supply the wording, and the collector can be replaced by the caller.
SearchReport::SearchReport(Captions captions, Collector collect, QObject* parent)
    : QObject(parent), m_captions(std::move(captions)), m_collect(std::move(collect)) {
    // Calling an empty std::function throws, so a missing collector is replaced here.
    if (!m_collect)
        m_collect = [](const Diagnostics::SearchContext& context) {
            return Diagnostics::Collect(context);
        };
}

QString SearchReport::captionKey(const std::string& code) {
    return QStringLiteral("Warning ") + QString::fromStdString(code);
}

void SearchReport::collect(const std::vector<std::string>& targets, std::size_t targetAddresses) {
    Diagnostics::SearchContext context;
    context.nSearchSeconds = 11;
    context.bMultiInterface = true;
    context.vTargets = targets;
    context.nTargetAddresses = targetAddresses;
    const Diagnostics::Report report = m_collect(context);

    m_warnings.clear();
    m_summaries.clear();
    for (const Diagnostics::Finding& finding : report.findings) {
        // Information is left out of both lists, which stay parallel; FormatText still gets the
        // whole report.
        if (finding.severity == Diagnostics::Severity::Info)
            continue;
        const QString summary = QString::fromStdString(finding.summary);
        const QString key = captionKey(finding.code);
        // A caption equal to its key counts as missing.
        const QString caption = m_captions.text(key);
        // A code this window has no caption for speaks in the report's own words.
        m_warnings << (caption == key ? summary : caption);
        m_summaries << summary;
    }
    m_text = QString::fromStdString(Diagnostics::FormatText(report));
    // Emitted last, so that listeners read the new lists and text.
    emit changed();
}
