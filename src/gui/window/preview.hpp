// The preview pane's widgets: the body of a previewed item, with the
// button that shows a cut body whole. The loading and composition are
// desktop operations (preview.cpp).
#pragma once

#include <QString>

class QWidget;

namespace tarvo::gui {

class desktop;
struct previewBodyText;

// One word-wrapped plain-text label of the trimmed text; nullptr for an
// empty text.
QWidget* previewBodyObjects(const QString& text);

// previewBodyObjects of a body that was not cut; for a cut one a box of the
// cut text and "Prikaži ceo sadržaj", which puts the whole text into a
// read-only view that lays out only what it shows (one wrapped label of
// millions of code points takes seconds per layout) and removes itself.
QWidget* previewBodyWithExpansion(desktop& d, const previewBodyText& body);

}  // namespace tarvo::gui
