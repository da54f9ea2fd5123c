// Captions.h - the captions of the window's added parts: their keys, their English texts, and
// the lookup that takes a caption from the language file when it has one.
//
// The eight captions the controller applies ("Log In" ... "Search Time") stay the controller's;
// every key below is an added caption, and the shipped files carry all of them.
//
// Threads: Captions may be used from any thread when its lookup may (ParseOperation::lookup
// may); the key table is constant.
#pragma once

#include "FontNode.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One added caption: the key in the language file and the text used when the file lacks it.
struct AddedCaption {
    const char* key;
    const char* english;
};

// Every added caption key, in the order the shipped files list them.
const std::vector<AddedCaption>& addedCaptions();

class Captions {
public:
    // The entry stored under a key in the language file, or none.
    using Lookup = std::function<std::optional<FontNode>(const QString& key)>;

    explicit Captions(Lookup lookup = {});

    // The caption's text: the language file's, else the English text of the key table, else
    // the key itself.
    QString text(const QString& key) const;
    // The same with %1, %2, ... replaced by values in order (each placeholder wherever it
    // stands; a value's own "%1" is not replaced again, a missing placeholder is no error).
    QString text(const QString& key, const QStringList& values) const;

    // Replaces %1, %2, ... in pattern by values, in one pass.
    static QString fill(const QString& pattern, const QStringList& values);

private:
    Lookup m_lookup;
};
