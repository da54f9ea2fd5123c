// ReportDialog.h - the search report in a window of its own, with a button that copies it.
//
// Threads: GUI thread only.
#pragma once

#include "Captions.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class ReportDialog : public QDialog {
    Q_OBJECT
public:
    ReportDialog(const Captions& captions, QWidget* parent = nullptr);

    // The report shown (plain text).
    void setReport(const QString& report);
    QString report() const;

    QPushButton* copyButton() const { return m_copy; }

private:
    QPlainTextEdit* m_text;
    QPushButton* m_copy;
};
