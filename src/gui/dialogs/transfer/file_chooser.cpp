#include "gui/dialogs/transfer/file_chooser.hpp"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QLayout>
#include <QStyle>
#include <QTreeView>
#include <algorithm>
#include <functional>

#include "gui/app/settings/language.hpp"
#include "gui/widgets/box_text.hpp"

namespace tarvo::gui {

namespace {

// Qt's chooser asks its own questions through the static QMessageBox
// helpers, a nested event loop; this one asks them with boxes opened over
// it and finishes Qt's accept only once the answer allows it.
class chooserDialog final : public QFileDialog {
 public:
  explicit chooserDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);  // asked below instead
  }

  // Sizes the columns (and widens the dialog for them) once it is laid out.
  std::function<void()> fit;
  // openFileChooser's `take`.
  std::function<bool(const QString&)> take;

 protected:
  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);
    if (fit) fit();
  }

  void accept() override {
    const QStringList files = selectedFiles();
    const QFileInfo info(files.value(0));
    if (files.isEmpty() || info.isDir()) {
      QFileDialog::accept();  // Qt enters the folder (or does nothing)
      return;
    }
    if (acceptMode() == AcceptSave && info.exists()) {
      ask(QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
          QMessageBox::Yes | QMessageBox::No);
      return;
    }
    if (acceptMode() == AcceptOpen && !info.exists()) {
      ask(QFileDialog::tr("%1\nFile not found.\nPlease verify the correct file name was given.").arg(info.fileName()),
          QMessageBox::Ok);
      return;
    }
    finish(files.value(0));
  }

 private:
  // A warning over the chooser; Yes goes on with Qt's accept.
  void ask(const QString& text, QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(windowTitle());
    box->setStandardButtons(buttons);
    setBoxText(box, text);  // it holds the file's name
    if (buttons.testFlag(QMessageBox::No)) box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<chooserDialog> self = this;
    connect(box, &QMessageBox::finished, this, [self, box] {
      if (self && box->clickedButton() == box->button(QMessageBox::Yes)) self->finish(self->selectedFiles().value(0));
    });
    box->open();
  }

  // Qt's accept, after `take` (when set) took the file.
  void finish(const QString& path) {
    if (take) {
      QPointer<chooserDialog> self = this;
      if (!take(path) || !self) return;
    }
    QFileDialog::accept();
  }
};

// The interface language's sizes and dates: Qt's file model writes its
// "Size" and "Date Modified" columns in the system's locale, whatever the
// interface speaks.
QLocale interfaceLocale() {
  return currentLanguage() == "en" ? QLocale(QLocale::English, QLocale::UnitedStates)
                                   : QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia);
}

constexpr int kSizeColumn = 1;  // QFileSystemModel's "Size"
constexpr int kTypeColumn = 2;  // "Type"
constexpr int kDateColumn = 3;  // and "Date Modified"

QString dateText(const QDateTime& when) { return interfaceLocale().toString(when, QLocale::ShortFormat); }

// A file's size. A count of bytes takes its counted form ("1 byte"; "1 bajt",
// "3 bajta", "7 bajtova"), which the locale's one unit name does not.
QString sizeText(qint64 bytes) {
  if (bytes < 0 || bytes >= 1024) return interfaceLocale().formattedDataSize(bytes);
  const qint64 ones = bytes % 10, tens = bytes % 100;
  const char* unit = currentLanguage() == "en"                             ? (bytes == 1 ? "byte" : "bytes")
                     : ones == 1 && tens != 11                             ? "bajt"
                     : ones >= 2 && ones <= 4 && (tens < 12 || tens > 14) ? "bajta"
                                                                          : "bajtova";
  return QStringLiteral("%1 %2").arg(bytes).arg(QLatin1String(unit));
}

// A file's type in Serbian: the system's type names are English (or
// Cyrillic), so a file is named by its suffix, as the toolkit does without them.
QString serbianType(const QFileInfo& info) {
  if (info.isDir()) return QString::fromUtf8("Fascikla");
  const QString suffix = info.suffix();
  return suffix.isEmpty() ? QStringLiteral("Fajl") : QStringLiteral("%1 fajl").arg(suffix.toUpper());
}

// The file model as it is, but for the sizes of files, their types and the
// dates, written in the interface language at the moment they are shown.
class localFormats final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files != nullptr && role == Qt::DisplayRole) {
      const QModelIndex source = mapToSource(index);
      if (index.column() == kDateColumn) return dateText(files->lastModified(source));
      if (index.column() == kSizeColumn && !files->isDir(source)) return sizeText(files->size(source));
      if (index.column() == kTypeColumn && currentLanguage() != "en") return serbianType(files->fileInfo(source));
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// Qt sizes the date column for "10/29/81 02:02PM" and the others for short
// English texts. Each column gets at least its heading and what its shown
// rows need, again whenever a folder finished loading (the type column at
// most a third of the view); the date column at least the widest date of
// the interface language (two-digit days and months, a late hour). Once
// shown, the dialog is widened (within the screen) until the other columns
// fit beside a name column of at least its heading and 16 characters, and
// the name column gives up the rest, so that every column shows whole.
void fitColumns(chooserDialog* dialog) {
  auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (view == nullptr) return;
  const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 8;
  const QString widest = dateText(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)));
  const int date = view->fontMetrics().horizontalAdvance(widest) + margin;
  QPointer<chooserDialog> self = dialog;
  auto fit = [self, view, date] {
    QHeaderView* header = view->header();
    int others = 0;
    for (int column = 1; column < header->count(); ++column) {
      int want = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column);
      if (column != kDateColumn) want = std::min(want, view->viewport()->width() / 3);
      want = std::max(want, header->sectionSizeHint(column));
      if (column == kDateColumn) want = std::max(want, date);
      if (header->sectionSize(column) < want) header->resizeSection(column, want);
      if (!header->isSectionHidden(column)) others += header->sectionSize(column);
    }
    if (!self || !self->isVisible()) return;
    const int name = std::max(header->sectionSizeHint(0), view->fontMetrics().averageCharWidth() * 16);
    const int missing = name + others - view->viewport()->width();
    if (missing > 0) {
      const QScreen* screen = self->screen();
      const int most = screen != nullptr ? screen->availableGeometry().width() : self->width() + missing;
      const int wider = std::min(self->width() + missing, std::max(most, self->width()));
      if (wider > self->width()) {
        self->resize(wider, self->height());
        if (QLayout* layout = self->layout()) layout->activate();
      }
    }
    const int room = view->viewport()->width() - others;
    if (header->sectionSize(0) > room) header->resizeSection(0, std::max(name, room));
  };
  dialog->fit = fit;
  fit();
  // The places beside the list ("Computer", home): their names whole.
  if (auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
    const int want = places->sizeHintForColumn(0) + 2 * places->frameWidth() + margin;
    if (places->minimumWidth() < want) places->setMinimumWidth(want);
  }
  const auto* proxy = dialog->proxyModel();
  if (auto* files = qobject_cast<QFileSystemModel*>(proxy != nullptr ? proxy->sourceModel() : nullptr)) {
    QObject::connect(files, &QFileSystemModel::directoryLoaded, view, fit, Qt::QueuedConnection);
  }
}

}  // namespace

QFileDialog* openFileChooser(QWidget* parent, const fileChoice& choice, std::function<void(const QString&)> chosen,
                             std::function<bool(const QString&)> take) {
  auto* dialog = new chooserDialog(parent);
  dialog->setProxyModel(new localFormats(dialog));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(choice.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(choice.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!choice.nameFilters.isEmpty()) dialog->setNameFilters(choice.nameFilters);
  if (!choice.proposedName.isEmpty()) dialog->selectFile(choice.proposedName);

  dialog->take = std::move(take);
  fitColumns(dialog);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen = std::move(chosen)](const QString& path) {
    if (chosen && !path.isEmpty()) chosen(path);
  });
  dialog->open();
  return dialog;
}

}  // namespace tarvo::gui
