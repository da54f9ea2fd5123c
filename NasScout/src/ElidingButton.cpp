// ElidingButton.cpp - a push button whose text is cut with "…" to the width it has.
#include "ElidingButton.h"

#include <algorithm>

#include <QFontMetrics>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>

namespace {
// Characters a cut text keeps at least, beside the ellipsis: the sign of a warning.
constexpr int kLeastCharacters = 2;
} // namespace

ElidingButton::ElidingButton(QWidget* parent) : QPushButton(parent) {}

void ElidingButton::setFullText(const QString& text) {
    m_fullText = text;
    // Whole until the layout gives it its width (resizeEvent cuts it then, where needed).
    setText(text);
    updateGeometry();
}

QSize ElidingButton::sizeFor(const QString& text) const {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = text;
    const QSize content = fontMetrics().size(Qt::TextShowMnemonic, text);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
}

QSize ElidingButton::sizeHint() const {
    return sizeFor(m_fullText);
}

QSize ElidingButton::minimumSizeHint() const {
    const QSize whole = sizeFor(m_fullText);
    const QSize head = sizeFor(m_fullText.left(kLeastCharacters) + QChar(0x2026));
    return QSize(std::min(whole.width(), head.width()), whole.height());
}

void ElidingButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    elide();
}

void ElidingButton::elide() {
    // Room enough: the whole text.
    if (width() >= sizeHint().width()) {
        setText(m_fullText);
        return;
    }
    // The text's room: the width less what the style puts around the text.
    const int frame = sizeFor(QString()).width();
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, std::max(0, width() - frame)));
}
