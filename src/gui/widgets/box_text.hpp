// A message box's text as our wrapping label lays it out. Qt's own label
// wraps only between words, so a long URL or name ran past the box; this
// one breaks such a word at the box's edge, keeps the box inside the screen
// and adds nothing to the text: the box's text(), what its copy key copies,
// what a screen reader reads and a mouse selection are the text as given.
#pragma once

#include <QMessageBox>
#include <QString>

namespace tarvo::gui {

class wrapLabel;

// Sets the box's text (plain) and shows it in a selectable wrapLabel in the
// place of the box's own label, which stays hidden, however often the box
// lays itself out again; a text set while the box is open resizes it. A
// box whose own label cannot be found in its grid shows the text in that
// label alone.
void setBoxText(QMessageBox* box, const QString& text);

// The label that shows the box's text; null before setBoxText.
wrapLabel* boxTextLabel(const QMessageBox* box);

}  // namespace tarvo::gui
