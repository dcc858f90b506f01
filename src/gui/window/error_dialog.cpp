#include "gui/window/error_dialog.hpp"

#include <QLabel>

#include "gui/app/settings/language.hpp"

namespace tarvo::gui {

namespace {

constexpr QChar kBreak(0x200B);  // ZERO WIDTH SPACE: a line may break here

}  // namespace

QString withURLBreaks(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  qsizetype i = 0;
  while (i < text.size()) {
    // One token: a run of characters other than white space.
    qsizetype end = i;
    while (end < text.size() && !text[end].isSpace()) ++end;
    const QStringView token = QStringView(text).mid(i, end - i);
    if (!token.contains(u"://")) {
      out += token;
    } else {
      for (qsizetype k = 0; k < token.size(); ++k) {
        const QChar c = token[k];
        if (k > 0 && (c == u'?' || c == u'&' || c == u'#')) out += kBreak;
        out += c;
        if (c == u'/' && k + 1 < token.size() && token[k + 1] != u'/') out += kBreak;
      }
    }
    while (end < text.size() && text[end].isSpace()) out += text[end++];
    i = end;
  }
  return out;
}

namespace {

// Each word longer than kDialogWord cut to its first and last characters.
QString cutLongWords(const QString& text) {
  constexpr int head = kDialogWord * 2 / 3;
  constexpr int tail = kDialogWord - head - 1;
  QString out;
  qsizetype i = 0;
  while (i < text.size()) {
    qsizetype end = i;
    while (end < text.size() && !text[end].isSpace()) ++end;
    if (end - i > kDialogWord) {
      out += QStringView(text).mid(i, head);
      out += QChar(0x2026);
      out += QStringView(text).mid(end - tail, tail);
    } else {
      out += QStringView(text).mid(i, end - i);
    }
    while (end < text.size() && text[end].isSpace()) out += text[end++];
    i = end;
  }
  return out;
}

}  // namespace

QString dialogText(const QString& text) {
  const QString urls = withURLBreaks(cutLongWords(text));
  QString out;
  out.reserve(urls.size() + urls.size() / kDialogRun);
  int run = 0;  // characters since the last break opportunity
  for (qsizetype k = 0; k < urls.size(); ++k) {
    const QChar c = urls[k];
    if (c.isSpace() || c == kBreak) {
      run = 0;
    } else if (run == kDialogRun) {
      out += kBreak;
      run = 1;
    } else {
      ++run;
    }
    out += c;
  }
  return out;
}

errorDialog::errorDialog(QWidget* parent, Error error) : QMessageBox(parent), error_(std::move(error)) {
  setIcon(QMessageBox::Critical);
  setWindowTitle(gui::tr("Greška"));
  setTextFormat(Qt::PlainText);
  // Left alone, the label breaks a URL longer than a line anywhere, in the
  // middle of a word, and lets a long word without a URL run past its edge.
  setText(dialogText(QString::fromStdString(error_.message())));
  setStandardButtons(QMessageBox::Ok);
  setAttribute(Qt::WA_DeleteOnClose);
}

}  // namespace tarvo::gui
