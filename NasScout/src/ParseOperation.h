// ParseOperation.h - reads one language file on a background thread into a dictionary of
// caption entries; posts kReflashLanguage when the LanguageCFG root ends, kEarthquakesErrorNotif
// when the XML is broken. The XML push parser is Expat (no namespace processing; its
// entity-amplification protection left on).
//
// Threads: create on the main thread; main() runs once on a worker thread (QThreadPool; the pool
// does not delete it, the creator owns it and keeps it while the parse may run); lookup(),
// count(), entries() and isFinished() from any thread at any time, also while the parse runs:
// they see whole entries or none. Notifications reach their observers on the main thread.
#pragma once

#include "FontNode.h"

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// The parser's error, carried under kEarthquakesMsgErrorKey by kEarthquakesErrorNotif.
struct XmlParseError {
    int code = 0;        // Expat's XML_Error code
    QString description; // Expat's text for the code
    qulonglong line = 0; // where the parser stopped, 1-based
    qulonglong column = 0;
};
Q_DECLARE_METATYPE(XmlParseError)

class ParseOperation : public QObject, public QRunnable {
    Q_OBJECT
public:
    // initWithData: keeps a private copy of the document bytes.
    explicit ParseOperation(const QByteArray& data, QObject* parent = nullptr);
    ~ParseOperation() override;

    void run() override { main(); }
    // The parse: runs the push parser over the bytes and returns when it has stopped.
    void main();

    // A copy of the entry stored under key, or none.
    std::optional<FontNode> lookup(const QString& key) const;
    // Number of entries stored so far.
    int count() const;
    // A copy of the whole dictionary as it stands.
    QHash<QString, FontNode> entries() const;
    // True once main() has returned.
    bool isFinished() const { return m_finished.load(); }

    // Runs on the main thread: posts kEarthquakesErrorNotif with this operation as object and
    // the error under kEarthquakesMsgErrorKey.
    void handleEarthquakesError(const XmlParseError& error);

    // Largest document that is parsed; a bigger one counts as a file that cannot be read.
    static constexpr qint64 kMaxDocumentSize = qint64{1024} * 1024;

private:
    // Expat callbacks (worker thread, during main()).
    static void startElement(void* userData, const char* name, const char** atts);
    static void endElement(void* userData, const char* name);
    void didStartElement(const char* name, const char** atts);
    void didEndElement(const char* name);
    void parseErrorOccurred(const XmlParseError& error);

    // The document bytes: copied at construction, read-only afterwards.
    const QByteArray earthquakeData;
    // The entry under construction. Shared with the dictionary once stored, so a KEY after its
    // NODE ended changes the stored entry, as the file format has it.
    std::shared_ptr<FontNode> currentEarthquakeObject;
    // Key text -> entry. Every write (storing, or changing a stored entry) and every lookup
    // holds m_dicMutex; lookups hand out copies.
    QHash<QString, std::shared_ptr<FontNode>> currentParseBatchDic;
    mutable QMutex m_dicMutex;
    std::atomic<bool> m_finished{false};
};
