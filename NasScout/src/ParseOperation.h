// ParseOperation.h - reads one language file on a background thread into a dictionary of
// caption entries; posts kReflashLanguage when the LanguageCFG root ends, kEarthquakesErrorNotif
// when the XML is broken. The XML push parser is Expat.
//
// Threads: main() runs once on a worker thread (QThreadPool); lookup() and count() may be called
// from the main thread at any time, also while the parse runs: they see whole entries or none.
#pragma once

#include "FontNode.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QVariant>

#include <optional>

class ParseOperation : public QObject, public QRunnable {
    Q_OBJECT
public:
    // initWithData: keeps a private copy of the document bytes.
    explicit ParseOperation(const QByteArray& data, QObject* parent = nullptr);

    void run() override { main(); }
    // The parse: runs the push parser over the bytes and returns when it has stopped.
    void main();

    // A copy of the entry stored under key, or none.
    std::optional<FontNode> lookup(const QString& key) const;
    // Number of entries stored so far.
    int count() const;

    // Largest document that is parsed; a bigger one counts as a file that cannot be read.
    static constexpr qint64 kMaxDocumentSize = 1024 * 1024;

private:
    // ... parser callbacks and state: the implementer's.
    QByteArray earthquakeData;
    std::optional<FontNode> currentEarthquakeObject;
    QHash<QString, FontNode> currentParseBatchDic;
    mutable QMutex m_dicMutex;
};
