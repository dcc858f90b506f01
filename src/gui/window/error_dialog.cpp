#include "gui/window/error_dialog.hpp"

#include <QLabel>

#include "gui/app/desktop.hpp"
#include "gui/app/language.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

constexpr QChar kBreak(0x200B);  // ZERO WIDTH SPACE: a line may break here

}  // namespace

QString withURLBreaks(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool before = c == u'?' || c == u'&' || c == u'#';
    if (before && i > 0 && !text[i - 1].isSpace()) out += kBreak;
    out += c;
    const bool afterSlashes = c == u'/' && i + 1 < text.size() && text[i + 1] != u'/' && !text[i + 1].isSpace();
    if (afterSlashes) out += kBreak;
  }
  return out;
}

errorDialog::errorDialog(QWidget* parent, Error error) : QMessageBox(parent), error_(std::move(error)) {
  setIcon(QMessageBox::Critical);
  setWindowTitle(gui::tr("Greška"));
  setTextFormat(Qt::PlainText);
  // Left alone, the label breaks a URL longer than a line anywhere, in the
  // middle of a word; these breaks let it wrap between the URL's parts.
  setText(withURLBreaks(QString::fromStdString(error_.message())));
  setStandardButtons(QMessageBox::Ok);
  setAttribute(Qt::WA_DeleteOnClose);
}

Error desktop::showError(const QString& title, const Error& err) {
  const QString text = title + QStringLiteral(": ") + QString::fromStdString(err.message());
  Error shown(text.toStdString(), err);
  if (status) status->setText(text);
  auto* dialog = new errorDialog(window, shown);
  dialog->open();
  return shown;
}

}  // namespace tarvo::gui
