// ElidingButton.h - a flat push button whose text gives way to the room it gets: where the
// status bar is narrower than the whole text, the text ends in "…" and the tooltip keeps it.
//
// Threads: the GUI thread only, like every widget.
#pragma once

#include <QPushButton>

class ElidingButton : public QPushButton {
    Q_OBJECT
public:
    explicit ElidingButton(QWidget* parent = nullptr);

    // The whole text; what is painted is cut to the button's width.
    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }

    // The whole text's room, whatever is painted now.
    QSize sizeHint() const override;
    // Room for a few characters and the ellipsis: the layout may give it less than its text.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QSize sizeFor(const QString& text) const;

    QString m_fullText;
};
