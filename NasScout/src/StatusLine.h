// StatusLine.h - the line under the table: what the search is doing ("Searching… 7 s left ·
// 3 found", "3 devices found", "No storage device answered"), when a kept-up list last changed,
// and a warning that opens the search report when the search could not do everything.
//
// Threads: GUI thread only.
#pragma once

#include "Captions.h"
#include "ElidingButton.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QLabel;
class QPushButton;
class QStatusBar;

class StatusLine : public QObject {
    Q_OBJECT
public:
    StatusLine(QStatusBar* bar, Captions captions, QObject* parent = nullptr);

    // During the countdown.
    void showSearching(int secondsLeft, int found);
    // After it; lastChange when a kept-up list changed after the countdown.
    void showFound(int found, std::optional<QDateTime> lastChange = std::nullopt);
    // The problems of the search report, each in words for the user; none hides the warning.
    void setWarnings(const QStringList& warnings);
    // A message that stays until the next one (a refused address, a wake-up sent, an export).
    void showNote(const QString& note);

    // What the line says now: the state, then the note, then the warnings, one per line.
    QString text() const;
    QLabel* stateLabel() const { return m_state; }
    QPushButton* warningButton() const { return m_warning; }

    // Takes the captions again (the language file has been read).
    void retranslate();

signals:
    // The warning was activated: show the whole report.
    void reportRequested();

private:
    void render();
    void nameNote();

    Captions m_captions;
    QLabel* m_state;
    QLabel* m_note;
    ElidingButton* m_warning;
    bool m_searching = true;
    int m_secondsLeft = 11;
    int m_found = 0;
    std::optional<QDateTime> m_lastChange;
    QStringList m_warnings;
};
