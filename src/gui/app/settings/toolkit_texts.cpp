/*
 * Answers Qt's requests for its own interface texts from a fixed Serbian table. A translator
 * installed in the application object receives each request, checks the current language at that
 * moment and either looks the text up or lets Qt go on to its English source. Because the language
 * is checked per request, a switch needs no reinstalling, only a LanguageChange event that makes
 * widgets ask again. The table is constant, so the lookup itself has no state to guard; the
 * installer remembers which application object it has served.
 */
#include "gui/app/settings/toolkit_texts.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTranslator>
#include <string_view>

#include "gui/app/settings/language.hpp"

namespace tarvo::gui {

namespace {

// One translation. Context and source together form the key, since Qt uses the same English text
// in several places: "Delete" is listed for the file dialog, the line edit and the text control.
struct ToolkitText {
  // The name under which Qt asks, usually the class that shows the text. It must match exactly,
  // including case.
  std::string_view context;
  std::string_view source;  // Qt's English text, "&" marks included
  // UTF-8. Place markers such as %1 have to be kept, because Qt fills them in after the
  // translation is returned. The "&" may stand before another letter than in the English: "Cu&t"
  // becomes "&Iseci".
  std::string_view serbian;
};

// Qt's source texts as Qt 6 asks for them; the Serbian in the program's
// own words (Latin script, the terms of the translation table: "fascikla",
// "fajl", "Otkaži", "Sačuvaj", "Zatvori").
constexpr ToolkitText kTexts[] = {
    // Standard buttons of button boxes and message boxes.
    {"QPlatformTheme", "OK", "U redu"},
    {"QPlatformTheme", "Save", "Sačuvaj"},
    {"QPlatformTheme", "Save All", "Sačuvaj sve"},
    {"QPlatformTheme", "Open", "Otvori"},
    {"QPlatformTheme", "&Yes", "&Da"},
    {"QPlatformTheme", "Yes to &All", "Da za &sve"},
    {"QPlatformTheme", "&No", "&Ne"},
    {"QPlatformTheme", "N&o to All", "N&e za sve"},
    {"QPlatformTheme", "Abort", "Prekini"},
    {"QPlatformTheme", "Retry", "Pokušaj ponovo"},
    {"QPlatformTheme", "Ignore", "Zanemari"},
    {"QPlatformTheme", "Close", "Zatvori"},
    {"QPlatformTheme", "Cancel", "Otkaži"},
    {"QPlatformTheme", "Discard", "Odbaci"},
    {"QPlatformTheme", "Don't Save", "Nemoj da sačuvaš"},
    {"QPlatformTheme", "Close without Saving", "Zatvori bez čuvanja"},
    {"QPlatformTheme", "Help", "Pomoć"},
    {"QPlatformTheme", "Apply", "Primeni"},
    {"QPlatformTheme", "Reset", "Poništi"},
    {"QPlatformTheme", "Restore Defaults", "Vrati podrazumevano"},
    {"QMessageBox", "Show Details...", "Prikaži detalje..."},
    {"QMessageBox", "Hide Details...", "Sakrij detalje..."},
    // The file chooser drawn by Qt's widgets.
    {"QFileDialog", "Open", "Otvori"},
    {"QFileDialog", "Save As", "Sačuvaj kao"},
    {"QFileDialog", "&Open", "&Otvori"},
    {"QFileDialog", "&Save", "&Sačuvaj"},
    {"QFileDialog", "&Choose", "&Izaberi"},
    {"QFileDialog", "Look in:", "Traži u:"},
    {"QFileDialog", "File &name:", "&Naziv fajla:"},
    {"QFileDialog", "Files of type:", "Vrsta fajlova:"},
    {"QFileDialog", "Directory:", "Fascikla:"},
    {"QFileDialog", "All Files (*)", "Svi fajlovi (*)"},
    {"QFileDialog", "Back", "Nazad"},
    {"QFileDialog", "Go back", "Idi nazad"},
    {"QFileDialog", "Forward", "Napred"},
    {"QFileDialog", "Go forward", "Idi napred"},
    {"QFileDialog", "Parent Directory", "Nadređena fascikla"},
    {"QFileDialog", "Go to the parent directory", "Idi u nadređenu fasciklu"},
    {"QFileDialog", "Create New Folder", "Napravi novu fasciklu"},
    {"QFileDialog", "Create a New Folder", "Napravi novu fasciklu"},
    {"QFileDialog", "List View", "Lista"},
    {"QFileDialog", "Change to list view mode", "Prikaži kao listu"},
    {"QFileDialog", "Detail View", "Detalji"},
    {"QFileDialog", "Change to detail view mode", "Prikaži sa detaljima"},
    {"QFileDialog", "Sidebar", "Bočna traka"},
    {"QFileDialog", "List of places and bookmarks", "Mesta i obeleživači"},
    {"QFileDialog", "Files", "Fajlovi"},
    {"QFileDialog", "Recent Places", "Nedavna mesta"},
    {"QFileDialog", "&Rename", "&Preimenuj"},
    {"QFileDialog", "&Delete", "&Obriši"},
    {"QFileDialog", "Delete", "Obriši"},
    {"QFileDialog", "Show &hidden files", "Prikaži &skrivene fajlove"},
    {"QFileDialog", "&New Folder", "&Nova fascikla"},
    {"QFileDialog", "New Folder", "Nova fascikla"},
    {"QFileDialog", "Show ", "Prikaži "},
    {"QFileDialog", "%1 already exists.\nDo you want to replace it?", "%1 već postoji.\nDa li želite da ga zamenite?"},
    {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
     "%1\nFajl nije pronađen.\nProverite da li je naziv fajla ispravan."},
    {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     "%1\nFascikla nije pronađena.\nProverite da li je naziv fascikle ispravan."},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "Obrisati '%1'?"},
    {"QFileDialog", "'%1' is write protected.\nDo you want to delete it anyway?",
     "'%1' je zaštićen od upisa.\nObrisati ga ipak?"},
    {"QFileDialog", "Could not delete directory.", "Fascikla nije mogla da se obriše."},
    {"QFileSystemModel", "Computer", "Računar"},
    {"QFileSystemModel", "Name", "Naziv"},
    {"QFileSystemModel", "Size", "Veličina"},
    {"QFileSystemModel", "Type", "Tip"},
    {"QFileSystemModel", "Date Modified", "Datum izmene"},
    {"QAbstractFileIconProvider", "Drive", "Disk"},
    {"QAbstractFileIconProvider", "Folder", "Fascikla"},
    {"QAbstractFileIconProvider", "File", "Fajl"},
    {"QAbstractFileIconProvider", "%1 File", "%1 fajl"},
    // Context menus of entries and text views.
    {"QLineEdit", "&Undo", "&Opozovi"},
    {"QLineEdit", "&Redo", "&Ponovi"},
    {"QLineEdit", "Cu&t", "&Iseci"},
    {"QLineEdit", "&Copy", "&Kopiraj"},
    {"QLineEdit", "&Paste", "&Nalepi"},
    {"QLineEdit", "Delete", "Obriši"},
    {"QLineEdit", "Select All", "Izaberi sve"},
    {"QWidgetTextControl", "&Undo", "&Opozovi"},
    {"QWidgetTextControl", "&Redo", "&Ponovi"},
    {"QWidgetTextControl", "Cu&t", "&Iseci"},
    {"QWidgetTextControl", "&Copy", "&Kopiraj"},
    {"QWidgetTextControl", "Copy &Link Location", "Kopiraj adresu &linka"},
    {"QWidgetTextControl", "&Paste", "&Nalepi"},
    {"QWidgetTextControl", "Delete", "Obriši"},
    {"QWidgetTextControl", "Select All", "Izaberi sve"},
};

// Answers while the language is not "en"; an empty answer leaves Qt's own
// English text.
class ToolkitTranslator final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  // The base class reports itself empty when no translation file has been loaded, which is the
  // case here, and Qt treats an empty translator as having nothing to offer.
  bool isEmpty() const override { return false; }
  // The unnamed parameters are Qt's disambiguation and plural count. Both are ignored, so entries
  // that differ only in these would get the same answer.
  QString translate(const char* context, const char* source, const char*, int) const override {
    // {} is a null QString, and null is what makes Qt try the next translator and finally the
    // source text. A text that is empty but not null would be taken as the translation and shown
    // as blank.
    if (currentLanguage() == "en") return {};
    return toolkitSerbian(context, source);
  }
};

}  // namespace

QString toolkitSerbian(const char* context, const char* source) {
  // Has to come first: building a string_view from a null pointer is undefined.
  if (context == nullptr || source == nullptr) return {};
  const std::string_view c(context);
  const std::string_view s(source);
  // A plain search from the top, so the first of two equal entries would win. Comparison is by
  // whole text: "Show " matches only with its trailing space, and "&Open" and "Open" are separate
  // entries.
  for (const ToolkitText& t : kTexts) {
    if (t.context == c && t.source == s) {
      // The length is passed along because a string_view does not promise a terminating zero. The
      // conversion from UTF-8 is needed for letters such as "č" and "ž".
      return QString::fromUtf8(t.serbian.data(), static_cast<qsizetype>(t.serbian.size()));
    }
  }
  return {};
}

void installToolkitTexts() {
  // A QPointer turns null when its object is destroyed. A new application object is therefore
  // recognised as new even if it happens to get the address of the old one, which a plain pointer
  // would miss.
  static QPointer<QCoreApplication> installedIn;
  QCoreApplication* app = QCoreApplication::instance();
  // A repeated call for the same application stops here; otherwise a second translator would be
  // stacked on the first.
  if (app == nullptr || installedIn == app) return;
  // A child of the application object: it ends with it.
  QCoreApplication::installTranslator(new ToolkitTranslator(app));
  // Recorded after the installation, so that the next call finds this application already served.
  installedIn = app;
}

void announceLanguageChange() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // May live on the stack because sendEvent delivers it before returning; postEvent would need one
  // allocated with new.
  QEvent change(QEvent::LanguageChange);
  // Sent to the application object, which passes a language change on to its windows. Widgets then
  // ask for their texts again and get answers in the language set by that time.
  QCoreApplication::sendEvent(app, &change);
}

}  // namespace tarvo::gui
