// The main window's content.
#include <QLabel>
#include <QVBoxLayout>

#include "gui/app/desktop.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

void desktop::build() {
  if (!window) return;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->addStretch(1);
  auto* line = new QLabel(content);
  line->setTextFormat(Qt::PlainText);
  line->setForegroundRole(QPalette::PlaceholderText);
  line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long text does not widen the window
  layout->addWidget(line);
  status = line;
  window->setContent(content);
}

}  // namespace tarvo::gui
