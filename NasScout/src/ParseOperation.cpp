// ParseOperation.cpp - the caption file's push parse with Expat.
#include "ParseOperation.h"

#include "FrontLog.h"
#include "NotificationCenter.h"

#include <QMutexLocker>
#include <QPointer>
#include <QVariant>

#include <expat.h>

#include <algorithm>
#include <cstring>

namespace {

// Bytes handed to Expat per call; keeps each call's length well inside int.
constexpr qsizetype kChunkSize = qsizetype{64} * 1024;

std::optional<QString> attribute(const char** atts, const char* name) {
    for (const char** a = atts; a != nullptr && a[0] != nullptr; a += 2) {
        if (std::strcmp(a[0], name) == 0) {
            return QString::fromUtf8(a[1]);
        }
    }
    return std::nullopt;
}

} // namespace

ParseOperation::ParseOperation(const QByteArray& data, QObject* parent)
    : QObject(parent),
      // A deep copy: the caller's buffer may change or go away while the parse runs.
      earthquakeData(data.constData(), data.size()) {
    // The owner keeps the operation (and its dictionary) after the parse; the pool must not
    // delete it.
    setAutoDelete(false);
    static const int registered = qRegisterMetaType<XmlParseError>();
    (void)registered;
}

ParseOperation::~ParseOperation() = default;

void ParseOperation::main() {
    {
        QMutexLocker lock(&m_dicMutex);
        currentParseBatchDic.clear();
    }
    currentEarthquakeObject.reset();

    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        parseErrorOccurred(XmlParseError{
            XML_ERROR_NO_MEMORY, QString::fromUtf8(XML_ErrorString(XML_ERROR_NO_MEMORY)), 0, 0});
        m_finished.store(true);
        return;
    }
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &ParseOperation::startElement, &ParseOperation::endElement);
    // Character data, comments and processing instructions have no handler: ignored.

    const char* bytes = earthquakeData.constData();
    const qsizetype size = earthquakeData.size();
    qsizetype pos = 0;
    do {
        const qsizetype len = std::min(kChunkSize, size - pos);
        const bool last = pos + len == size;
        if (XML_Parse(parser, bytes + pos, static_cast<int>(len), last ? 1 : 0) ==
            XML_STATUS_ERROR) {
            const XML_Error code = XML_GetErrorCode(parser);
            parseErrorOccurred(XmlParseError{code, QString::fromUtf8(XML_ErrorString(code)),
                                             XML_GetCurrentLineNumber(parser),
                                             XML_GetCurrentColumnNumber(parser) + 1});
            break;
        }
        pos += len;
    } while (pos < size);

    XML_ParserFree(parser);
    m_finished.store(true);
}

void ParseOperation::startElement(void* userData, const char* name, const char** atts) {
    static_cast<ParseOperation*>(userData)->didStartElement(name, atts);
}

void ParseOperation::endElement(void* userData, const char* name) {
    static_cast<ParseOperation*>(userData)->didEndElement(name);
}

void ParseOperation::didStartElement(const char* name, const char** atts) {
    if (std::strcmp(name, "NODE") == 0) {
        // The previous entry, if stored, stays in the dictionary.
        currentEarthquakeObject = std::make_shared<FontNode>();
        return;
    }
    if (std::strcmp(name, "KEY") == 0) {
        FrontLog(QStringLiteral("KEY1=%1").arg(QString::fromUtf8(name)));
        // Every KEY sets all six fields: what it lacks becomes absent.
        FontNode fields;
        fields.KeyString = attribute(atts, "KeyString");
        fields.String = attribute(atts, "String");
        fields.Font = attribute(atts, "Font");
        fields.FontColor = attribute(atts, "Color");
        fields.FontSize = attribute(atts, "Size");
        fields.FontOffset = attribute(atts, "Offset");
        if (!currentEarthquakeObject) {
            return; // a KEY before the first NODE stores nothing
        }
        // The entry may already be in the dictionary: change it whole, under the lock.
        QMutexLocker lock(&m_dicMutex);
        *currentEarthquakeObject = std::move(fields);
    }
}

void ParseOperation::didEndElement(const char* name) {
    if (std::strcmp(name, "NODE") == 0) {
        if (!currentEarthquakeObject) {
            return;
        }
        QMutexLocker lock(&m_dicMutex);
        const std::optional<QString> key = currentEarthquakeObject->KeyString;
        // A NODE without a KeyString has nothing to be stored under: it is dropped and the
        // parse goes on.
        if (!key) {
            return;
        }
        currentParseBatchDic.insert(*key, currentEarthquakeObject);
        return;
    }
    if (std::strcmp(name, "LanguageCFG") == 0) {
        // Posted after every entry before it is stored; delivered on the main thread.
        NotificationCenter::defaultCenter()->postNotificationName(kReflashLanguage, this);
    }
}

void ParseOperation::parseErrorOccurred(const XmlParseError& error) {
    // A parse aborted by its own handler is not an error of the document; this reader never
    // aborts one.
    if (error.code == XML_ERROR_ABORTED) {
        return;
    }
    // Hand the error to the main thread without waiting. The centre lives there; the guard
    // drops the call if this operation is gone by then.
    QPointer<ParseOperation> self(this);
    QMetaObject::invokeMethod(
        NotificationCenter::defaultCenter(),
        [self, error] {
            if (self) {
                self->handleEarthquakesError(error);
            }
        },
        Qt::QueuedConnection);
}

void ParseOperation::handleEarthquakesError(const XmlParseError& error) {
    QVariantMap userInfo;
    userInfo.insert(kEarthquakesMsgErrorKey, QVariant::fromValue(error));
    NotificationCenter::defaultCenter()->sendNotificationName(kEarthquakesErrorNotif, this,
                                                              userInfo);
}

std::optional<FontNode> ParseOperation::lookup(const QString& key) const {
    QMutexLocker lock(&m_dicMutex);
    auto it = currentParseBatchDic.constFind(key);
    if (it == currentParseBatchDic.constEnd()) {
        return std::nullopt;
    }
    return **it;
}

int ParseOperation::count() const {
    QMutexLocker lock(&m_dicMutex);
    return static_cast<int>(currentParseBatchDic.size());
}

QHash<QString, FontNode> ParseOperation::entries() const {
    QMutexLocker lock(&m_dicMutex);
    QHash<QString, FontNode> copy;
    for (auto it = currentParseBatchDic.constBegin(); it != currentParseBatchDic.constEnd(); ++it) {
        copy.insert(it.key(), *it.value());
    }
    return copy;
}
