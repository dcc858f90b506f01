// Tooltips of outside text (a source's name, a URL). Qt's tooltip wraps
// only between words, so a long word, or a name joined by no-break spaces,
// ran off the screen. This one lays its text out in our wrapping label:
// inside the screen, nothing added to the text, never markup.
#pragma once

#include <QString>
#include <QWidget>

namespace tarvo::gui {

class wrapLabel;

// Gives `widget` the tooltip `text`: kept as its toolTip() (what a screen
// reader reads), shown on hover in the text tip instead of Qt's.
void setTextToolTip(QWidget* widget, const QString& text);

// The text tip while it is shown, else null.
wrapLabel* shownTextTip();

}  // namespace tarvo::gui
