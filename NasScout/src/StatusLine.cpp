// StatusLine.cpp - the status line under the table.
#include "StatusLine.h"

#include "ElidingButton.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

StatusLine::StatusLine(QStatusBar* bar, Captions captions, QObject* parent)
    : QObject(parent), m_captions(std::move(captions)), m_state(new QLabel(bar)),
      m_note(new QLabel(bar)), m_warning(new ElidingButton(bar)) {
    m_state->setObjectName(QStringLiteral("statusState"));
    m_note->setObjectName(QStringLiteral("statusNote"));
    m_warning->setObjectName(QStringLiteral("statusWarning"));
    m_state->setTextFormat(Qt::PlainText);
    m_note->setTextFormat(Qt::PlainText);
    m_warning->setFlat(true);
    m_warning->setCursor(Qt::PointingHandCursor);
    m_warning->setVisible(false);
    // A warning is worth a second look: the slate window's white text in a light amber.
    m_warning->setStyleSheet(
        QStringLiteral("QPushButton { color: #ffd27f; text-align: left; border: none; "
                       "padding: 0 4px; } QPushButton:focus { text-decoration: underline; }"));
    bar->setStyleSheet(QStringLiteral("QStatusBar, QStatusBar QLabel { color: #ffffff; }"));
    bar->addWidget(m_state);
    bar->addWidget(m_note, 1);
    bar->addPermanentWidget(m_warning);
    connect(m_warning, &QPushButton::clicked, this, &StatusLine::reportRequested);
    retranslate();
}

void StatusLine::showSearching(int secondsLeft, int found) {
    m_searching = true;
    m_secondsLeft = secondsLeft;
    m_found = found;
    // A new search forgets when the list of the previous one changed.
    m_lastChange.reset();
    render();
}

void StatusLine::showFound(int found, std::optional<QDateTime> lastChange) {
    m_searching = false;
    m_found = found;
    m_lastChange = std::move(lastChange);
    render();
}

void StatusLine::setWarnings(const QStringList& warnings) {
    m_warnings = warnings;
    render();
}

void StatusLine::showNote(const QString& note) {
    m_note->setText(note);
    nameNote();
}

void StatusLine::nameNote() {
    // A screen reader reads the note itself; an empty one by what it is for.
    m_note->setAccessibleName(
        m_note->text().isEmpty() ? m_captions.text(QStringLiteral("Note Name")) : m_note->text());
}

QString StatusLine::text() const {
    QStringList lines = {m_state->text()};
    if (!m_note->text().isEmpty())
        lines << m_note->text();
    // All warnings are given here, while the button shows just the first.
    lines << m_warnings;
    return lines.join(QLatin1Char('\n'));
}

void StatusLine::retranslate() {
    const QString name = m_captions.text(QStringLiteral("Status Name"));
    m_state->setAccessibleName(name);
    nameNote();
    m_warning->setAccessibleDescription(m_captions.text(QStringLiteral("Warning Description")));
    // Named by what it opens until a warning names it.
    if (m_warnings.isEmpty())
        m_warning->setAccessibleName(m_captions.text(QStringLiteral("Search Report")).remove('&'));
    render();
}

void StatusLine::render() {
    QString state;
    if (m_searching) {
        // The seconds left are the countdown's, shown beside the buttons only.
        state = m_captions.text(QStringLiteral("Status Searching"), {QString::number(m_found)});
    } else if (m_found == 0) {
        state = m_captions.text(QStringLiteral("Status None Found"));
    } else if (m_found == 1) {
        state = m_captions.text(QStringLiteral("Status One Found"));
    } else {
        state = m_captions.text(QStringLiteral("Status Found"), {QString::number(m_found)});
    }
    if (!m_searching && m_lastChange) {
        const QString time = m_lastChange->time().toString(QStringLiteral("HH:mm:ss"));
        state = m_captions.text(QStringLiteral("Status Updated"), {state, time});
    }
    m_state->setText(state);
    m_state->setAccessibleDescription(state);

    m_warning->setVisible(!m_warnings.isEmpty());
    if (!m_warnings.isEmpty()) {
        // The first problem in the line; all of them in the tooltip and the report.
        QString shown = QStringLiteral("\u26A0 ") + m_warnings.first();
        if (m_warnings.size() > 1)
            shown += QStringLiteral(" (+%1)").arg(m_warnings.size() - 1);
        m_warning->setFullText(shown);
        m_warning->setAccessibleName(m_warnings.first());
        m_warning->setToolTip(m_warnings.join(QLatin1Char('\n')));
    }
}
