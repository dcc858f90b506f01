// OPML export and import: the file choice, the import's progress dialog
// (it cannot be closed), the import worker with its probe pool and the
// result dialog. The document work is in app/opml_import.
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/transfer/opml_import.hpp"
#include "gui/app/transfer/rss_export.hpp"
#include "gui/app/sources/source_urls.hpp"
#include "gui/app/sources/source_reload.hpp"
#include "gui/app/icons/site_icon_loads.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/transfer/file_chooser.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/main_window.hpp"
#include "gui/dialogs/transfer/opml_dialogs.hpp"
#include "ingest/ingest.hpp"

namespace tarvo::gui {

namespace {

// A low-importance label showing its text on one line, cut with an
// ellipsis when it is wider than the label.
class elidedLabel : public QLabel {
 public:
  explicit elidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setForegroundRole(QPalette::PlaceholderText);
    // The Ignored width keeps the text's size hint out of the layout, so a long address is cut to
    // the width it gets instead of widening the dialog.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setFullText(const QString& text) {
    // The uncut text is kept apart because the label's own text() is the shortened one. Each
    // resize cuts again from full_, so a label that grows shows more of the address.
    full_ = text;
    elide();
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  // Cutting in the middle leaves both the start and the end of an address readable.
  void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width()))); }
  QString full_;
};

}  // namespace

opmlProgressDialog::opmlProgressDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(gui::tr("Uvoz OPML"));
  setModal(true);
  setAttribute(Qt::WA_DeleteOnClose);
  // This only drops the button from the window frame. What refuses a close are closeEvent() and
  // the empty reject().
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* column = new QVBoxLayout(this);
  message_ = new QLabel(this);
  message_->setTextFormat(Qt::PlainText);
  message_->setText(gui::tr("Pripremam uvoz..."));
  column->addWidget(message_);
  bar_ = new QProgressBar(this);
  // A range of 0 to 0 would make Qt draw a busy indicator, so the bar starts at 0 of 1. step()
  // turns a total of 0 into 1 for the same reason.
  bar_->setRange(0, 1);
  bar_->setValue(0);
  column->addWidget(bar_);
  counter_ = new QLabel(this);
  counter_->setTextFormat(Qt::PlainText);
  counter_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(counter_);
  auto* detail = new elidedLabel(this);
  // The header knows detail_ only as a QLabel, since elidedLabel is local here. step() and
  // detailText() cast it back without a check, so it must point to an elidedLabel.
  detail_ = detail;
  column->addWidget(detail);
  column->addStretch(1);
  resize(560, 190);
}

// Must run on the UI thread. step(0, 0, ...) shows "0/1" with an empty bar. Only the bar's value
// is clamped to 0..total; the counter prints done as it was passed.
void opmlProgressDialog::step(int64_t done, int64_t total, const QString& message, const QString& detail) {
  if (total <= 0) total = 1;
  bar_->setMaximum(static_cast<int>(total));
  bar_->setValue(static_cast<int>(std::clamp<int64_t>(done, 0, total)));
  message_->setText(message);
  counter_->setText(QString::number(done) + u'/' + QString::number(total));
  static_cast<elidedLabel*>(detail_)->setFullText(detail);
}

QString opmlProgressDialog::detailText() const { return static_cast<elidedLabel*>(detail_)->fullText(); }

void opmlProgressDialog::finish() {
  // Set before close(), which calls closeEvent() at once and is refused without the flag. The
  // accepted close then deletes the dialog through WA_DeleteOnClose.
  finishing_ = true;
  close();
}

// Does not call QDialog's version: that one goes through reject(), which is empty here, so it
// would refuse the close from finish() too.
void opmlProgressDialog::closeEvent(QCloseEvent* event) {
  if (finishing_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void windowDialogs::exportOPML() {
  // The document is loaded and turned into OPML before the chooser opens, so a failure here is
  // reported without asking for a file first.
  auto doc = d.loadSourceDocument();
  if (!doc) {
    w.showError(gui::tr("Greška pri izvozu"), doc.error());
    return;
  }
  auto built = buildOPMLExport(*doc);
  if (!built) {
    w.showError(gui::tr("Greška pri izvozu"), built.error());
    return;
  }
  // The bytes and the count are those of this moment.
  auto out = std::make_shared<const opmlExport>(std::move(*built));
  const exportGuard guard = exportGuardFor(d);
  // Written while the chooser is open: a failed write keeps it (and the
  // folder and name chosen in it) for another try.
  auto take = [this, out, guard](const QString& path) {
    // Runs once for each accepted path, so again after a failed try. The bytes are shared and
    // const, and each try writes the same ones.
    auto writer = openExportFile(path.toStdString(), guard);
    if (!writer) {
      w.showError(gui::tr("Greška pri izvozu"), writer.error());
      return false;
    }
    if (auto st = writeExportFile(**writer, out->bytes); !st) {
      w.showError(gui::tr("Greška pri izvozu"), st.error());
      return false;
    }
    // Reported only after the write succeeded; the true below then closes the chooser.
    w.refresh.showOutcome(opmlExportedText(out->sources));
    return true;
  };
  // There is no `chosen` callback: all the work is done in `take`, whose result decides whether
  // the chooser closes.
  openFileChooser(w.window, {true, QString::fromUtf8(kOPMLExportName), {QStringLiteral("OPML (*.opml)")}}, nullptr,
                  std::move(take));
}

void windowDialogs::showImportOPML(std::function<void()> completion) { showImportOPMLToFolder("", std::move(completion)); }

// The work passes from the chooser to a background read, then back to the UI thread, where the
// outcome is shown or the import starts. The completion is carried along by copy and is dropped
// when the file is unreadable, invalid or empty.
void windowDialogs::showImportOPMLToFolder(const std::string& folder, std::function<void()> completion) {
  openFileChooser(w.window, {false, QString(), {QStringLiteral("OPML (*.opml *.xml)")}},
                  [this, folder, completion](const QString& path) {
                    // Shutdown may have begun while the chooser was open; no new background work
                    // is started then.
                    if (d.isShuttingDown()) return;
                    w.refresh.setStatusLine(gui::tr("Pripremam uvoz..."));
                    d.background([this, path = path.toStdString(), folder, completion]() mutable {
                      opmlFileOutcome read = readOPMLFile(path);
                      d.runUI([this, read = std::move(read), folder, completion]() mutable {
                        switch (read.kind) {
                          case opmlFileOutcome::Kind::ReadError:
                            // The three failing kinds rely on readOPMLFile having set err, which
                            // is dereferenced here.
                            w.showError(gui::tr("Greška pri uvozu"), *read.err);
                            return;
                          case opmlFileOutcome::Kind::TooLarge:
                          case opmlFileOutcome::Kind::ParseError:
                            w.showError(gui::tr("Neispravan OPML"), *read.err);
                            return;
                          case opmlFileOutcome::Kind::Empty:
                            // The status line no longer says that an import is being prepared.
                            w.refresh.showOutcome(gui::tr("OPML fajl ne sadrži nijedan ispravan feed."));
                            showInfo(QStringLiteral("OPML"), gui::tr("OPML fajl ne sadrži nijedan ispravan feed."));
                            return;
                          case opmlFileOutcome::Kind::Document:
                            break;
                        }
                        // Repeated goes along so that feeds the file lists more than once can be
                        // counted as skipped in the result.
                        importOPMLSources(std::move(read.doc.Sources), std::move(read.doc.Folders), folder,
                                          std::move(completion), read.doc.Repeated);
                      });
                    });
                  });
}

// Runs on the UI thread up to d.background(). After that only the worker uses doc, and what the
// last UI step needs is handed to it separately.
void windowDialogs::importOPMLSources(std::vector<config::Source> sources, std::vector<std::string> folders,
                                const std::string& folder, std::function<void()> completion, int64_t repeated) {
  auto doc = std::make_shared<config::ParsedOPML>();
  doc->Sources = std::move(sources);
  doc->Folders = std::move(folders);
  doc->Repeated = repeated;
  // Done before the worker starts, so the import sees only final paths: with the folder "Uvoz",
  // the file's "Tech" becomes "Uvoz/Tech".
  rebaseOPML(*doc, folder);

  auto* dialog = new opmlProgressDialog(w.window);
  dialog->open();
  // The dialog deletes itself on closing and also goes with its parent window, so the queued UI
  // steps must check this pointer before using it.
  QPointer<opmlProgressDialog> progress = dialog;
  // The settings are copied here, on the UI thread, so the worker does not read them while they
  // may change. A negative timeout becomes 0.
  const std::chrono::seconds timeout(d.settings.fetchTimeout > 0 ? d.settings.fetchTimeout : 0);
  const std::string userAgent = d.settings.userAgent;

  d.background([this, doc, progress, timeout, userAgent, completion = std::move(completion)]() mutable {
    const Context ctx = d.shutdownContext();
    const httpx::Client client = d.newClient(timeout, userAgent, true);
    opmlImportCalls calls;
    calls.loadDocument = [this] { return d.loadSourceDocument(); };
    calls.reconcile = [this](const Context& c, const config::Document& saved) {
      (void)d.reconcileDocumentFeedsContext(c, saved);
    };
    // Borrows the client from this worker's stack, so no probe may still be running when
    // runOPMLImport returns.
    calls.probe = [&client](const Context& c, const std::string& url) { return ingest::ProbeFeed(c, &client, url); };
    calls.updateDocument = [this](const std::function<Status(config::Document&)>& change) -> Status {
      auto saved = d.updateSourceDocument(change);
      if (!saved) return Fail(saved.error());
      return {};
    };
    calls.nameFromURL = [](std::string_view url) { return sourceNameFromURL(url); };
    calls.toUI = [this](std::move_only_function<void()> fn) { d.runUI(std::move(fn)); };
    // Touches widgets, so it has to be called on the UI thread; toUI is the way there.
    calls.progress = [progress](int64_t done, int64_t total, const QString& message, const QString& detail) {
      if (progress) progress->step(done, total, message, detail);
    };
    opmlImportOutcome outcome = runOPMLImport(ctx, calls, *doc);
    const bool foldersListed = !doc->Folders.empty();
    d.runUI([this, progress, outcome = std::move(outcome), foldersListed, userAgent, completion]() {
      // Comes before the switch because several ends return early, and the user cannot close this
      // modal dialog: left open, it would block the window.
      if (progress) progress->finish();
      switch (outcome.end) {
        case opmlImportOutcome::End::SourceError:
          w.showError(gui::tr("Greška u izvorima"), *outcome.err);
          return;
        case opmlImportOutcome::End::SaveError:
          w.showError(gui::tr("Greška pri čuvanju izvora"), *outcome.err);
          return;
        // Ends without a message, and the completion is dropped.
        case opmlImportOutcome::End::Canceled:
          return;
        case opmlImportOutcome::End::Done:
          break;
      }
      const opmlImportReport report = opmlImportResult(outcome, foldersListed);
      w.refresh.showOutcome(report.status);
      if (report.reload) {
        // The completion goes only to the reload; a result that needs no reload does not run it.
        reloadSources(w.d, completion);
      }
      if (report.failureList) {
        showOPMLResult(report.title, report.message, outcome.merge.failures);
      } else {
        showInfo(report.title, report.message);
      }
      if (report.favicons) {
        // Icons are fetched only for the sources just added, with a client of its own and a 10
        // second limit instead of the feed timeout.
        downloadSiteIcons(w.d, d.newClient(std::chrono::seconds(10), userAgent, false), outcome.merge.added);
      }
    });
  });
}

void windowDialogs::showOPMLResult(const QString& title, const QString& message, const std::vector<importFailure>& failures) {
  auto* dialog = new QDialog(w.window);
  dialog->setWindowTitle(title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* outer = new QVBoxLayout(dialog);

  // Created without a parent: setWidget() below hands it to the scroll area, which then owns it.
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->addWidget(hintText(message, body));
  if (!failures.empty()) {
    auto* line = new QFrame(body);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    auto* heading = new QLabel(body);
    heading->setTextFormat(Qt::PlainText);
    heading->setText(gui::tr("Neuspešni izvori:"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    for (const importFailure& f : failures) {
      // A URL, a name and a message from outside, each on its line; a long one breaks at the edge.
      column->addWidget(hintText(opmlFailureText(f.URL, f.Name, feedValidationErrorText(f.Err)), body));
    }
  }
  column->addStretch(1);

  auto* scroll = new QScrollArea(dialog);
  // The body follows the width of the view, so long lines wrap there and the list grows downwards.
  // That is why the horizontal bar can be off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumSize(620, 340);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(gui::tr("Zatvori"), QDialogButtonBox::RejectRole);
  // reject() closes the dialog, and WA_DeleteOnClose then deletes it, so the caller keeps no
  // pointer.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  outer->addWidget(buttons);
  dialog->open();
}

}  // namespace tarvo::gui
