// SearchReport.cpp - the diagnostics report in the window, taken off the GUI thread.
#include "SearchReport.h"

#include <QMetaObject>

SearchReport::SearchReport(Captions captions, Collector collect, QObject* parent)
    : QObject(parent), m_captions(std::move(captions)), m_collect(std::move(collect)) {
    if (!m_collect)
        m_collect = [](const Diagnostics::SearchContext& context) {
            return Diagnostics::Collect(context);
        };
    m_thread.setObjectName(QStringLiteral("search report"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

SearchReport::~SearchReport() {
    m_thread.quit();
    m_thread.wait();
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
    if (m_running) {
        m_pending = true;
        m_pendingContext = std::move(context);
        return;
    }
    start(std::move(context));
}

void SearchReport::start(Diagnostics::SearchContext context) {
    m_running = true;
    // The job runs on m_thread; its result is posted back to this object on the GUI thread.
    // The destructor waits for the thread, so the job never outlives this object.
    QMetaObject::invokeMethod(
        m_worker,
        [this, context = std::move(context)] {
            Taken taken;
            taken.report = m_collect(context);
            taken.text = QString::fromStdString(Diagnostics::FormatText(taken.report));
            QMetaObject::invokeMethod(
                this, [this, taken = std::move(taken)] { finished(taken); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void SearchReport::finished(const Taken& taken) {
    m_warnings.clear();
    m_summaries.clear();
    for (const Diagnostics::Finding& finding : taken.report.findings) {
        if (finding.severity == Diagnostics::Severity::Info)
            continue;
        const QString summary = QString::fromStdString(finding.summary);
        const QString key = captionKey(finding.code);
        const QString caption = m_captions.text(key);
        // A code this window has no caption for speaks in the report's own words.
        m_warnings << (caption == key ? summary : caption);
        m_summaries << summary;
    }
    m_text = taken.text;
    m_running = false;
    if (m_pending) {
        m_pending = false;
        start(std::move(m_pendingContext));
    }
    emit changed();
}
