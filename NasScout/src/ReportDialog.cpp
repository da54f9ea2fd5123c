// ReportDialog.cpp - the search report dialog.
#include "ReportDialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Shows a plain text in a read-only box under an introductory line, with one button that copies it
// and one that closes the window. The constructor takes the captions once, when the dialog is
// made. The text lives in the box alone: setReport replaces it, and both report() and the copy
// button read it back from there.
ReportDialog::ReportDialog(const Captions& captions, QWidget* parent)
    : QDialog(parent), m_text(new QPlainTextEdit(this)), m_copy(new QPushButton(this)) {
    setObjectName(QStringLiteral("reportDialog"));
    setWindowTitle(captions.text(QStringLiteral("Report Title")));
    auto* intro = new QLabel(captions.text(QStringLiteral("Report Intro")), this);
    intro->setWordWrap(true);
    m_text->setReadOnly(true);
    m_text->setObjectName(QStringLiteral("reportText"));
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setAccessibleName(captions.text(QStringLiteral("Report Title")));
    intro->setBuddy(m_text);

    m_copy->setObjectName(QStringLiteral("reportCopy"));
    m_copy->setText(captions.text(QStringLiteral("Copy")));
    auto* buttons = new QDialogButtonBox(this);
    // ActionRole leaves the dialog open after copying; the Close button raises rejected, which is
    // wired to reject().
    buttons->addButton(m_copy, QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setText(captions.text(QStringLiteral("Close")));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_text->toPlainText()); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    // The stretch of 1 gives added height to the report, not to the introduction or the buttons.
    layout->addWidget(m_text, 1);
    layout->addWidget(buttons);
    resize(640, 420);
}

void ReportDialog::setReport(const QString& report) {
    m_text->setPlainText(report);
}

QString ReportDialog::report() const {
    return m_text->toPlainText();
}
