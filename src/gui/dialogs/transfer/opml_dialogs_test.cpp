// OPML export and import through the file chooser, the progress dialog and
// the result dialog, against a loopback server with the real safe client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

#include "config/sources.hpp"
#include "gui/dialogs/sources/addsrc_testing.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/transfer/opml_import.hpp"
#include "gui/dialogs/dialogs_testing.hpp"
#include "gui/dialogs/transfer/file_chooser.hpp"
#include "gui/dialogs/transfer/opml_dialogs.hpp"
#include "gui/testing/files.hpp"
#include "gui/widgets/wrap_label.hpp"
#include "httpx/loopback_testing.hpp"

namespace tarvo::gui {
namespace {

using strings = std::vector<std::string>;

// Checks visibility because a finished dialog may still be listed until its deferred deletion
// runs. The class has no Q_OBJECT, so this needs dynamic_cast rather than qobject_cast.
opmlProgressDialog* progressDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* p = dynamic_cast<opmlProgressDialog*>(w); p && p->isVisible()) return p;
  }
  return nullptr;
}

// Each test gets a desktop whose feed requests go to a local server: /feed/<word> answers with a
// valid RSS channel and /page with HTML that holds no feed. The texts are checked in English, and
// TearDown sets the language back to Serbian.
class OPMLDialogs : public testing::desktopFixture {
 protected:
  void SetUp() override {
    desktopFixture::SetUp();
    setLanguage("en");
    server_.Server().Get(R"(/feed/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Runs on a server thread while the test may change the delay, hence the atomic.
      server_.Pause(std::chrono::milliseconds(delayMS_.load()));
      res.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " + std::string(req.matches[1]) +
                          "</title></channel></rss>",
                      "application/rss+xml");
    });
    // The download itself succeeds, so a source with this address is rejected for its content.
    server_.Server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>no feed</body></html>", "text/html");
    });
    server_.Start();
  }
  void TearDown() override {
    desktopFixture::TearDown();
    setLanguage("sr");
  }
  // The sources file has to exist before the desktop is made. With no argument none is written,
  // which FilesThatAreNoOPML relies on when it checks that a failed import creates no file.
  desktop& open(const std::string& sourcesYAML = "") {
    if (!sourcesYAML.empty()) gui::testing::spit(sourcesPath(), sourcesYAML);
    desktop& d = makeDesktop();
    d.testDialer = dialer_;
    d.settings.fetchTimeout = 20;
    d.dbPath = dir_ + "/store.db";
    return d;
  }
  std::string url(const std::string& path) { return server_.URL(path, "feeds.test"); }
  config::Document stored() {
    auto doc = config::LoadDocumentWithRepair(sourcesPath());
    EXPECT_TRUE(doc) << doc.error().message();
    // After a failed load the test goes on with an empty document, so the later checks fail
    // instead of reading a missing value.
    return doc ? doc->Doc : config::Document{};
  }
  // The labels of the visible dialog titled `title`, in order.
  static strings labelsOf(const QString& title) {
    QDialog* dialog = testing::visibleDialog(title);
    // Returned as a label so that a failed comparison names the missing dialog.
    if (dialog == nullptr) return {"no dialog " + title.toStdString()};
    strings out;
    for (QLabel* l : dialog->findChildren<QLabel*>()) {
      // Names and messages come from files and servers, so each label must show markup as text.
      EXPECT_EQ(l->textFormat(), Qt::PlainText);
      out.push_back(l->text().toStdString());
    }
    return out;
  }

  httpx::testing::LoopbackServer server_;
  std::shared_ptr<httpx::testing::LoopbackDialer> dialer_ = std::make_shared<httpx::testing::LoopbackDialer>();
  std::atomic<int> delayMS_{0};
};

TEST_F(OPMLDialogs, ImportIntoAFolderListsTheFailures) {
  // The existing ID of 3 matters below: the imported source must get the next one, 4.
  open("sources:\n  - id: 3\n    name: Known\n    url: " + url("/feed/known") + "\n");
  const std::string file = dir_ + "/peer.xml";
  // As another reader writes it: folders without xmlUrl, htmlUrl beside
  // xmlUrl, names in text or title only, markup in a name.
  gui::testing::spit(file, R"(<?xml version="1.0"?><opml version="1.0"><head><title>x</title></head><body>
  <outline text="Tech" title="Tech">
    <outline type="rss" title="Only title" xmlUrl=")" + url("/feed/a") + R"(" htmlUrl="https://a.example/"/>
    <outline text="Broken &lt;b&gt;" type="rss" xmlUrl=")" + url("/page") + R"("/>
  </outline>
  <outline text="Known again" type="rss" xmlUrl=")" + url("/feed/known") + R"("/>
  <outline text="A twice" type="rss" xmlUrl=")" + url("/feed/a") + R"("/>
  <outline text="Empty folder"></outline>
</body></opml>)");
  int completions = 0;
  dialogs().showImportOPMLToFolder("Uvoz", [&] { ++completions; });
  QFileDialog* chooser = testing::visibleFileChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(chooser->nameFilters(), QStringList{"OPML (*.opml *.xml)"});
  testing::acceptChooser(chooser, QString::fromStdString(file));
  // The result dialog opens while the reload may still be running, so settle() follows before the
  // completion and the stored document are checked.
  ASSERT_TRUE(waitFor([] { return testing::visibleDialog("OPML imported") != nullptr; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(progressDialog(), nullptr);

  // Skipped: the feed already in the list and the one the file lists twice.
  const std::string text = "Sources imported: 1. Skipped: 2. Rejected: 1.";
  EXPECT_EQ(status(), text);
  EXPECT_EQ(completions, 1);
  const strings labels = labelsOf("OPML imported");
  // The message, the heading and the one failure. The separating line is a plain QFrame and is not
  // counted.
  ASSERT_EQ(labels.size(), 3u) << ::testing::PrintToString(labels);
  EXPECT_EQ(labels[0], text + " Click Refresh feeds to download news.");
  EXPECT_EQ(labels[1], "Failed sources:");
  // The escaped name in the file comes back as "Broken <b>". The error text after the address is
  // left open here.
  EXPECT_TRUE(labels[2].starts_with("Broken <b>\n" + url("/page") + "\n")) << labels[2];
  // The failure's label draws its name, URL and message each on its line,
  // the text as it is.
  wrapLabel* failure = nullptr;
  for (auto* l : testing::visibleDialog("OPML imported")->findChildren<wrapLabel*>()) {
    if (l->text().startsWith("Broken")) failure = l;
  }
  ASSERT_NE(failure, nullptr);
  const QStringList drawn = failure->lines(failure->width());
  // At least three, because the message on the last line may wrap at this width.
  ASSERT_GE(drawn.size(), 3);
  EXPECT_EQ(drawn[0], "Broken <b>");
  EXPECT_EQ(drawn[1], QString::fromStdString(url("/page")));
  QDialog* result = testing::visibleDialog("OPML imported");
  ASSERT_NE(result->findChild<QScrollArea*>(), nullptr);
  EXPECT_EQ(result->findChild<QScrollArea*>()->minimumSize(), QSize(620, 340));
  const auto buttons = result->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "Close");

  const config::Document doc = stored();
  // The known source and the one new feed; the rejected page and the repeated entries are not
  // stored.
  ASSERT_EQ(doc.Sources.size(), 2u);
  EXPECT_EQ(doc.Sources[1].Name, "Only title");
  EXPECT_EQ(doc.Sources[1].URL, url("/feed/a"));
  EXPECT_EQ(doc.Sources[1].Folder, "Uvoz/Tech");
  EXPECT_EQ(doc.Sources[1].Type, "rss");
  EXPECT_EQ(doc.Sources[1].ID, 4);
  // The target folder itself and the folder without feeds are stored too, not only those that a
  // source uses.
  for (const char* f : {"Uvoz", "Uvoz/Tech", "Uvoz/Empty folder"}) {
    EXPECT_NE(std::find(doc.Folders.begin(), doc.Folders.end(), f), doc.Folders.end()) << f;
  }
  buttons[0]->click();
  EXPECT_EQ(testing::visibleDialog("OPML imported"), nullptr);
}

TEST_F(OPMLDialogs, ProgressDialogCannotBeClosed) {
  open();
  // Holds the only probe for 1.5 seconds, so the dialog is still open during the checks below.
  delayMS_ = 1500;
  config::Source s;
  s.URL = url("/feed/slow");
  dialogs().importOPMLSources({s}, {}, "", nullptr);
  // No wait is needed: importOPMLSources opens the dialog before it starts the worker.
  opmlProgressDialog* p = progressDialog();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->windowTitle(), "Import OPML");
  EXPECT_EQ(p->size(), QSize(560, 190));
  EXPECT_TRUE(p->findChildren<QPushButton*>().isEmpty());
  EXPECT_EQ(p->messageLabel()->text(), "Preparing import...");
  // close() returns false when closeEvent() ignores the event.
  EXPECT_FALSE(p->close());
  // QDialog turns Escape into reject(), so this and the direct call below test the same override,
  // once through the key handling.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(p, &escape);
  p->reject();
  QCoreApplication::processEvents();
  EXPECT_EQ(progressDialog(), p);
  // The counter is empty until the first step; "0/1" means one source in total and none probed
  // yet.
  ASSERT_TRUE(waitFor([&] { return p->counterLabel()->text() == "0/1"; }));
  EXPECT_EQ(p->messageLabel()->text(), "Validating sources...");
  EXPECT_EQ(p->bar()->maximum(), 1);
  ASSERT_TRUE(waitFor([] { return progressDialog() == nullptr; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(status(), "Sources imported: 1.");
  // Without failures the result is a plain message box, not the dialog with the list.
  EXPECT_EQ(messages(), (strings{"OPML imported|Sources imported: 1. Click Refresh feeds to download news."}));
}

TEST_F(OPMLDialogs, FilesThatAreNoOPML) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string want;  // "title|text" of the dialog
  };
  // Valid OPML with one feed. Padded with spaces to kMaxOPMLFileBytes + 1, it can fail only
  // because of its size.
  const std::string root = R"(<opml version="2.0"><body><outline text="F" xmlUrl="https://f.example/"/></body></opml>)";
  const Case cases[] = {
      {"one byte over 16 MiB",
       [&](const std::string& p) { gui::testing::spit(p, root + std::string(kMaxOPMLFileBytes + 1 - root.size(), ' ')); },
       "Error|Invalid OPML: The OPML file is too large"},
      {"broken XML", [](const std::string& p) { gui::testing::spit(p, "<opml><body><outline"); }, "Error|Invalid OPML: parse opml: "},
      {"no feeds", [](const std::string& p) { gui::testing::spit(p, "<opml><body><outline text=\"x\" xmlUrl=\"ftp://a/\"/></body></opml>"); },
       "OPML|The OPML file contains no valid feeds."},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Error|Import error: read "},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/in.opml";
    // mkfifo fails when the path exists, so the file of the case before has to go first.
    std::filesystem::remove(path);
    c.make(path);
    dialogs().showImportOPML(nullptr);
    QFileDialog* chooser = testing::visibleFileChooser();
    ASSERT_NE(chooser, nullptr);
    // The chooser's answer as the platform would give it.
    emit chooser->fileSelected(QString::fromStdString(path));
    // Emitting the signal bypasses the dialog's own accept, so the test closes the chooser itself.
    chooser->close();
    ASSERT_TRUE(waitFor([] { return !messages().empty(); }));
    ASSERT_TRUE(settle());
    const strings m = messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m[0].starts_with(c.want)) << m[0];
    // The status line says what happened, not that an import is being prepared.
    EXPECT_TRUE(status().starts_with(c.want.substr(c.want.find('|') + 1))) << status();
    EXPECT_EQ(progressDialog(), nullptr);
    // Leaves no box open, so the next case again finds exactly one message.
    closeDialogs();
  }
  EXPECT_FALSE(std::filesystem::exists(sourcesPath()));
  // None of these files may get as far as probing an address.
  EXPECT_EQ(server_.Requests(), 0);
}

TEST_F(OPMLDialogs, ExportWritesTheFileAndRefusesManagedOnes) {
  // The second source is disabled but is still exported, which gives the count of 2 below.
  open("sources:\n  - id: 1\n    name: A & B\n    url: https://a.example/feed\n    folder: Posao\n"
       "  - id: 2\n    name: Off\n    url: https://b.example/feed\n    enabled: false\n");
  dialogs().exportOPML();
  const std::string before = gui::testing::slurp(sourcesPath());  // as the read repaired it
  QFileDialog* chooser = testing::visibleFileChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(chooser->nameFilters(), QStringList{"OPML (*.opml)"});
  ASSERT_FALSE(chooser->selectedFiles().isEmpty());
  EXPECT_TRUE(chooser->selectedFiles()[0].endsWith("/tarvo-feeds.opml"));
  const std::string out = dir_ + "/out.opml";
  testing::acceptChooser(chooser, QString::fromStdString(out));
  // The write runs on the UI thread while the chooser is being accepted, so handling the pending
  // events is enough and nothing has to be waited for.
  QCoreApplication::processEvents();
  EXPECT_EQ(status(), "OPML exported (2 sources)");
  const std::string bytes = gui::testing::slurp(out);
  EXPECT_NE(bytes.find("<outline text=\"A &amp; B\" title=\"A &amp; B\" type=\"rss\" xmlUrl=\"https://a.example/feed\""),
            std::string::npos)
      << bytes;

  // The sources file, the database and its companions (through a link too)
  // are never replaced.
  std::filesystem::create_symlink(dir_ + "/store.db-wal", dir_ + "/link.opml");
  // link.opml points to the -wal file, so comparing the chosen name alone would not catch it.
  for (const std::string& target :
       {sourcesPath(), dir_ + "/store.db", dir_ + "/store.db-wal", dir_ + "/store.db-shm", dir_ + "/link.opml"}) {
    SCOPED_TRACE(target);
    dialogs().exportOPML();
    // The chooser deletes itself on closing. If a write were accepted by mistake, this pointer
    // would become null and the check below would fail cleanly.
    QPointer<QFileDialog> c = testing::visibleFileChooser();
    ASSERT_NE(c, nullptr);
    testing::acceptChooser(c, QString::fromStdString(target));
    QCoreApplication::processEvents();
    // The question comes only for a target that already exists, so for some targets no box is
    // found and nothing is clicked.
    for (QWidget* w : QApplication::topLevelWidgets()) {  // "... already exists": replace it
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->button(QMessageBox::Yes)) {
        box->button(QMessageBox::Yes)->click();
      }
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(status().starts_with("Export error: export must not overwrite managed file ")) << status();
    // The refused write keeps the chooser open for another name.
    EXPECT_TRUE(c && c->isVisible());
    closeDialogs();
  }
  // The refused attempts, the one on the sources file included, left its bytes unchanged.
  EXPECT_EQ(gui::testing::slurp(sourcesPath()), before);
}

// The result dialog in both languages; with TARVO_SHOT_DIR set, saved
// there as opml-result-<language>.png.
TEST_F(OPMLDialogs, ResultDialogInBothLanguages) {
  open();
  for (const char* lang : {"en", "sr"}) {
    setLanguage(lang);
    // One failure has markup and an ampersand in its name, the other has no name at all.
    std::vector<importFailure> failures = {
        {"https://broken.example/feed", "Broken <b>feed</b> & co", Error("download: HTTP 404")},
        {"https://page.example/", "", Error("not a feed")},
    };
    dialogs().showOPMLResult(gui::tr("OPML uvezen"),
                     gui::trf("Uvezeno izvora: %d.", 3) + gui::trf(" Odbijeno: %d.", 2) +
                         gui::tr(" Kliknite Osveži feedove da preuzmete vesti."),
                     failures);
    QDialog* dialog = testing::visibleDialog(gui::tr("OPML uvezen"));
    ASSERT_NE(dialog, nullptr);
    // The message, the heading and one label for each of the two failures.
    EXPECT_EQ(labelsOf(gui::tr("OPML uvezen")).size(), 4u);
    if (const char* dir = getenv("TARVO_SHOT_DIR")) {
      // Gives the dialog time to be laid out and drawn before the picture is taken.
      QTest::qWait(200);
      EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(dir) + "/opml-result-" + lang + ".png"));
    }
    closeDialogs();
  }
}

}  // namespace
}  // namespace tarvo::gui
