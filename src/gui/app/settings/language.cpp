/*
 * Turns Serbian interface texts into the current language and fills their placeholders. A table of
 * text pairs is compiled in, and a hash index over it is built the first time an English text is
 * wanted. The language is one atomic pointer to an interned string: setLanguage swaps it, while tr
 * and currentLanguage read it, so a change shows only in texts fetched afterwards. Formatting is a
 * separate second step that knows nothing of the language: it takes the template that tr returned
 * and replaces the verbs from left to right with the given values.
 */
#include "gui/app/settings/language.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/quote.hpp"

namespace tarvo::gui {

namespace {

// Serbian key and English text, in the table's order.
constexpr TranslationPair kTable[] = {
    {"Za kasnije", "Read later"},
    {"Datum (najnovije)", "Date (newest)"},
    {"Datum (najstarije)", "Date (oldest)"},
    {"Naslov (A–Ž)", "Title (A–Z)"},
    {"Izvor (A–Ž)", "Source (A–Z)"},
    {"Učitavanje aplikacije...", "Loading application..."},
    {"Pretraži naslove, opise i sadržaj...", "Search titles, descriptions and content..."},
    {"Traži", "Search"},
    {"Zadrži pretragu", "Keep search"},
    {"Samo nepročitano", "Only unread"},
    {"Ne prikazuj pročitane vesti", "Hide read news"},
    {"Pročitane vesti", "Read news"},
    {"Greška pri označavanju vesti kao pročitane", "Error marking item as read"},
    {"Označi sve kao pročitano", "Mark all as read"},
    {"Označeno %d vesti kao pročitano", "Marked %d news items as read"},
    {"Osveži feedove", "Refresh feeds"},
    {"Ponovo učitaj filtere", "Reload filters"},
    {"Ponovo učitavam pravila...", "Reloading filters..."},
    {"Učitavam filtere...", "Loading filters..."},
    {"Uklanjam stare oznake...", "Cleaning old filter tags..."},
    {"Primenjujem filtere...", "Applying filters..."},
    {"Pripremam listu...", "Preparing list..."},
    {"Učitavam vesti...", "Loading news..."},
    {"Podešavanja", "Settings"},
    {"Sortiraj:", "Sort:"},
    {"Izmeni filter", "Edit filter"},
    {"Ponovo primeni filter", "Reapply filter"},
    {"Ponovo primenjujem filter %q...", "Reapplying filter %q..."},
    {"Filter %q osvežen", "Filter %q refreshed"},
    {"Obriši filter", "Delete filter"},
    {"Filteri", "Filters"},
    {"Novi filter", "New filter"},
    {"Podfilter:", "Subfilter:"},
    {"Podfilteri (opciono)", "Subfilters (optional)"},
    {"Osnovni podaci", "Basic information"},
    {"Pravila glavnog filtera", "Main filter rules"},
    {"Glavni filter bira temu. Podfilteri su opcioni i dodatno sužavaju rezultate.",
     "The main filter selects the topic. Subfilters are optional and narrow those results further."},
    {"Podfilter se primenjuje samo na vesti koje već prolaze glavni filter.",
     "A subfilter applies only to items that already match the main filter."},
    {"Podfilter", "Subfilter"},
    {"Svi podfilteri", "All subfilters"},
    {"Dodaj podfilter", "Add subfilter"},
    {"Obriši podfilter", "Delete subfilter"},
    {"Obrisati podfilter %q iz filtera %q?", "Delete subfilter %q from filter %q?"},
    {"kratak opis podfiltera", "short subfilter description"},
    {"npr. AI", "e.g. AI"},
    {"Izvori", "Sources"},
    {"Upravljaj izvorima...", "Manage sources..."},
    {"Osveži ovaj izvor", "Refresh this source"},
    {"Osvežavam izvor %q...", "Refreshing source %q..."},
    {"Osvežavam izvore u fascikli %q...", "Refreshing sources in folder %q..."},
    {"Osveženo · %d novih", "Refreshed · %d new"},
    {"Dodaj izvore...", "Add sources..."},
    {"Novi izvor", "New source"},
    {"Novi izvor...", "New source..."},
    {"Tražim feedove...", "Discovering feeds..."},
    {"Nema pronađenih feedova", "No feeds found"},
    {"Pronađen feed", "Feed found"},
    {"Pronađen je feed. Proverite URL i dodajte ga.", "A feed was found. Review the URL and add it."},
    {"Pronađeni feedovi", "Feeds found"},
    {"Pronađeno je više feedova. Izaberite jedan ili dodajte sve.",
     "Multiple feeds were found. Choose one or add all."},
    {"Dodaj sve pronađene feedove", "Add all discovered feeds"},
    {"Dodaj više izvora (jedan URL po liniji)", "Add multiple sources (one URL per line)"},
    {"izaberite feed", "choose a feed"},
    {"Unesite URL feeda ili obične strane; pronađeni feedovi biće ponuđeni za dodavanje.",
     "Enter a feed URL or a normal page; discovered feeds will be offered for adding."},
    {"Proveravam izvor...", "Validating source..."},
    {"Izvor je već u listi.", "The source is already in the list."},
    {"Uvezi OPML...", "Import OPML..."},
    {"Izvezi OPML...", "Export OPML..."},
    {"Ponovo učitaj izvore", "Reload sources"},
    {"Svi izvori", "All sources"},
    {"Vesti", "News"},
    {"Izvezi kao RSS...", "Export as RSS..."},
    {"Podešavanja...", "Settings..."},
    {"Novi", "New"},
    {"Izmeni", "Edit"},
    {"Obriši", "Delete"},
    {"Greška u izvorima: ", "Source error: "},
    {"Sve vesti", "All news"},
    {"Greška u filterima", "Filter error"},
    {"Izaberite vest iz liste da vidite sadržaj.", "Select a news item from the list to see its content."},
    {"Greška pri čitanju vesti", "Error reading news item"},
    {"Greška pri otvaranju linka", "Error opening link"},
    {"Nema sadržaja za ovu vest.", "No content for this news item."},
    {"Otvori članak", "Open article"},
    {"Greška: ", "Error: "},
    {"%d vesti iz morvask baze", "%d news items from morvask database"},
    {"%d vesti sačuvano za kasnije", "%d news items saved for later"},
    {"%d vesti u filteru %q", "%d news items in filter %q"},
    {" · izvor: %s", " · source: %s"},
    {"Naslov", "Title"},
    {"Izvor", "Source"},
    {"Datum", "Date"},
    {"Greška pri čuvanju", "Error saving"},
    {"Nema rezultata za izabrani filter", "No results for the selected filter"},
    {"Promeni pojam, izaberi drugi filter ili osveži feedove.",
     "Change the search term, select another filter or refresh feeds."},
    {"Preuzimam feedove...", "Fetching feeds..."},
    {"Otkazivanje...", "Canceling..."},
    {"Osvežavanje otkazano.", "Refresh canceled."},
    {"Greška u izvorima", "Source error"},
    {"Osvežavanje završeno · novih: %d · grešaka: %d", "Refresh finished · new: %d · errors: %d"},
    {"Čistim stare vesti...", "Cleaning old news..."},
    {"Greška pri preuzimanju", "Error fetching feeds"},
    {"Greška pri brisanju starih vesti", "Error deleting old news"},
    {"Greška pri brisanju izvora", "Error deleting source"},
    {"Osvežavanje u toku", "Refresh in progress"},
    {"Sačekajte da se osvežavanje završi pre izmene izvora.",
     "Wait for the refresh to finish before changing sources."},
    {"Izmena izvora u toku", "Source edit in progress"},
    {"Sačekajte da se izmena izvora završi.", "Wait for the source edit to finish."},
    {"Greška pri pripremi baze", "Error preparing database"},
    {"Greška pri izmeni izvora", "Error updating source"},
    {"Unesite jedan URL po liniji. Naziv svakog izvora se preuzima sa samog feeda.",
     "Enter one URL per line. Each source name is loaded from the feed itself."},
    {"izvor nije proveren", "source was not validated"},
    {"Dodaj izvore", "Add sources"},
    {"Dodaj", "Add"},
    {"Otkaži", "Cancel"},
    {"Nema izvora", "No sources"},
    {"unesite bar jedan ispravan http(s) URL", "enter at least one valid http(s) URL"},
    {"Dodajem %d izvora...", "Adding %d sources..."},
    {"Dodavanje izvora", "Adding sources"},
    {"Preuzimam nazive izvora...", "Loading source names..."},
    {"Greška pri čuvanju izvora", "Error saving sources"},
    {"Nema novih izvora", "No new sources"},
    {"Svi uneti izvori su već u listi.", "All entered sources are already in the list."},
    {"Dodato izvora: %d.", "Sources added: %d."},
    {" Preskočeno duplikata: %d.", " Skipped duplicates: %d."},
    {"Izvori dodati", "Sources added"},
    {" Kliknite Osveži feedove da preuzmete vesti.", " Click Refresh feeds to download news."},
    {"Greška pri izvozu", "Export error"},
    {"Pripremam izvoz...", "Preparing export..."},
    {"RSS spreman za izvoz (%d vesti)", "RSS ready to export (%d items)"},
    {"RSS spreman za izvoz (%d vesti, ograničeno)", "RSS ready to export (%d items, limited)"},
    {"OPML izvezen (%d izvora)", "OPML exported (%d sources)"},
    {"Greška pri uvozu", "Import error"},
    {"Neispravan OPML", "Invalid OPML"},
    {"OPML fajl ne sadrži nijedan ispravan feed.", "The OPML file contains no valid feeds."},
    {"Uvoz OPML", "Import OPML"},
    {"Pripremam uvoz...", "Preparing import..."},
    {"Proveravam izvore...", "Validating sources..."},
    {"Čuvam izvore...", "Saving sources..."},
    {"Neuspešni izvori:", "Failed sources:"},
    {"Svi izvori su već u listi (preskočeno %d).", "All sources are already in the list (skipped %d)."},
    {"Uvezeno izvora: %d.", "Sources imported: %d."},
    {" Preskočeno: %d.", " Skipped: %d."},
    {"OPML uvezen", "OPML imported"},
    {"Bez fascikle", "No folder"},
    {"Neispravna fascikla", "Invalid folder"},
    {"Nova fascikla", "New folder"},
    {"Izmeni izvor", "Edit source"},
    {"Izaberite izvor iz liste.", "Select a source from the list."},
    {"Obriši izvor", "Delete source"},
    {"Obrisati izvor %q i sve njegove sačuvane vesti?", "Delete source %q and all of its saved news?"},
    {"Uklonjen izvor %q", "Removed source %q"},
    {"Prevuci izvor ili fasciklu na drugu fasciklu da ih premestite. Desni klik na fasciklu za novu podfasciklu, "
     "premeštanje, preimenovanje ili brisanje.",
     "Drag a source or folder onto another folder to move it. Right-click a folder for a new subfolder, move, rename "
     "or delete."},
    {"Upravljaj izvorima", "Manage sources"},
    {"Zatvori", "Close"},
    {"naziv izvora", "source name"},
    {"npr. Posao/Biznis", "e.g. Work/Business"},
    {"Aktivan", "Active"},
    {"Naziv se koristi u listi izvora i na vestima. Fascikla može biti prazna ili koristiti / za podfascikle.",
     "The name is used in the source list and on news items. The folder may be empty or use / for subfolders."},
    {"Naziv", "Name"},
    {"Fascikla", "Folder"},
    {"Tip", "Type"},
    {"Sačuvaj", "Save"},
    {"Neispravan izvor", "Invalid source"},
    {"URL nije RSS/Atom feed.", "URL is not an RSS/Atom feed."},
    {"YouTube video URL nije feed. Koristite feed kanala: %s",
     "YouTube video URL is not a feed. Use the channel feed: %s"},
    {"YouTube video URL nije feed. Koristite RSS feed kanala.",
     "YouTube video URL is not a feed. Use the channel's RSS feed."},
    {"Odbijeni izvori: %d.", "Rejected sources: %d."},
    {" Odbijeno: %d.", " Rejected: %d."},
    {"unesite ispravan http(s) URL", "enter a valid http(s) URL"},
    {"Izvor %q sačuvan", "Source %q saved"},
    {"Promena URL-a izvora", "Change source URL"},
    {"Promena URL-a obrisaće %d sačuvanih vesti za ovaj izvor, uključujući označene. Nastaviti?",
     "Changing the source URL will delete %d saved news items for this source, including flagged ones. Continue?"},
    {"izvor više nije u listi", "source is no longer in the list"},
    {"Koristite / za podfascikle. Fascikla se čuva i kada u njoj nema izvora.",
     "Use / for subfolders. The folder is kept even when it has no sources."},
    {"unesite naziv fascikle", "enter a folder name"},
    {"novi naziv fascikle", "new folder name"},
    {"Preimenovanje menja i sve podfascikle i putanje izvora.",
     "Renaming also updates all subfolders and source paths."},
    {"Preimenuj fasciklu", "Rename folder"},
    {"fascikla ne može biti u sopstvenoj podfascikli", "a folder cannot be inside its own subfolder"},
    {"npr. Posao (prazno = koren)", "e.g. Work (empty = root)"},
    {"Premesti fasciklu %q u drugu fasciklu. Ostavite prazno da je vratite u koren liste.",
     "Move folder %q into another folder. Leave empty to move it back to the root."},
    {"Premesti fasciklu", "Move folder"},
    {"Premesti", "Move"},
    {"koren liste", "root"},
    {"Obriši fasciklu", "Delete folder"},
    {"Obrisati fasciklu %q i njene podfascikle? Izvori će biti premešteni u %s.",
     "Delete folder %q and its subfolders? Sources will be moved to %s."},
    {"Fascikla ", "Folder "},
    {"Nova podfascikla...", "New subfolder..."},
    {"Premesti u fasciklu...", "Move to folder..."},
    {"Preimenuj fasciklu...", "Rename folder..."},
    {"fascikla %q već postoji", "folder %q already exists"},
    {"Izvozim RSS...", "Exporting RSS..."},
    {"RSS izvezen (%d vesti)", "RSS exported (%d items)"},
    {"Svetla", "Light"},
    {"Tamna", "Dark"},
    {"Učitavaj slike u pregledu vesti", "Load images in news preview"},
    {"Onemogući JavaScript u pregledu sadržaja", "Disable JavaScript in content preview"},
    {"Primer teksta u izabranoj veličini", "Sample text at the selected size"},
    {"Brisanje po danima", "Delete by age"},
    {"Obriši vesti starije od", "Delete items older than"},
    {"Datum za brisanje", "Retention date"},
    {"Ograničenje po izvoru", "Per-source limit"},
    {"Zadrži najviše", "Keep at most"},
    {"%d vesti", "%d items"},
    {"Datum dodavanja", "Date added"},
    {"Datum objavljivanja", "Published date"},
    {"Timeout izvora", "Source timeout"},
    {"Korisnički agent", "User agent"},
    {"Tema", "Theme"},
    {"Jezik", "Language"},
    {"Boja", "Color"},
    {"Šema boja", "Color theme"},
    {"Primenjujem šemu boja...", "Applying color theme..."},
    {"Veličina fonta", "Font size"},
    {"Veličina liste vesti", "Feed list size"},
    {"Kompaktna", "Compact"},
    {"Srednja", "Medium"},
    {"Velika", "Large"},
    {"Brzina skrolovanja", "Scroll speed"},
    {"Normalna", "Normal"},
    {"Brza", "Fast"},
    {"Vrlo brza", "Very fast"},
    {"Maksimalna", "Maximum"},
    {"Slike", "Images"},
    {"Bezbednost", "Security"},
    {"Pregled", "Preview"},
    {"%s · uklonjeno %d starih vesti", "%s · removed %d old news items"},
    {"7 dana", "7 days"},
    {"14 dana", "14 days"},
    {"30 dana", "30 days"},
    {"60 dana", "60 days"},
    {"90 dana", "90 days"},
    {"180 dana", "180 days"},
    {"365 dana", "365 days"},
    {"%d dana", "%d days"},
    {"OPML fajl je prevelik", "The OPML file is too large"},
    {"Mali", "Small"},
    {"Normalan", "Normal"},
    {"Veliki", "Large"},
    {"Vrlo veliki", "Very large"},
    {"npr. Biznis", "e.g. Business"},
    {"automatski iz naziva", "automatic from name"},
    {"kratak opis filtera", "short filter description"},
    {"Sva pravila filtera moraju da se poklope (AND)", "All filter rules must match (AND)"},
    {"Razlikuj velika i mala slova", "Distinguish uppercase/lowercase"},
    {"Razlikuj latinicu i ćirilicu", "Distinguish Latin and Cyrillic"},
    {"Podudaranje", "Matching"},
    {"Podrazumevano se ignorišu velika i mala slova i razlike između latinice i ćirilice.",
     "By default letter case and Latin/Cyrillic differences are ignored."},
    {"Opis", "Description"},
    {"Sadržaj", "Content"},
    {"banka, berza, inflacija\nzapeta ili novi red = OR", "bank, stock market, inflation\ncomma or new line = OR"},
    {"fudbal, rijaliti\nbilo koji odbija pravilo", "football, reality TV\nany term rejects the rule"},
    {"Zapeta ili novi red = OR. Isključeni pojam odbija pravilo. AND važi između pravila.",
     "Comma or new line = OR. Any excluded term rejects the rule. AND applies between rules."},
    {"Obriši pravilo", "Delete rule"},
    {"Pravilo", "Rule"},
    {"Uključeni pojmovi (OR)", "Included terms (OR)"},
    {"Isključeni pojmovi (bilo koji odbija)", "Excluded terms (any rejects)"},
    {"Dodaj pravilo", "Add rule"},
    {"Pravila filtriranja", "Filter rules"},
    {"Ključ", "Key"},
    {"Pravilo filtera", "Filter rule"},
    {"Neispravan filter", "Invalid filter"},
    {"svako pravilo mora da ima bar jedno polje", "each rule must have at least one field"},
    {"dodajte bar jedno pravilo", "add at least one rule"},
    {"Obrisati filter %q iz fascikle filtera?", "Delete filter %q from the filters folder?"},
    {"Greška", "Error"},
    {"Prikaži ceo sadržaj", "Show full content"},
    {"Nema izvora u izabranoj fascikli.", "No sources in the selected folder."},
    {"Paralelno osvežavanje", "Parallel refresh"},
    {"izvor je izmenjen; otvorite editor ponovo", "source changed; reopen the editor"},
    {"nema slobodnih ID-jeva izvora", "no free source IDs"},
    {"korisnički agent ne sme da sadrži prelome redova ni druge kontrolne znakove",
     "the user agent must not contain line breaks or other control characters"},
    {"Još nema izvora. Dodajte prvi dugmetom „%s“ u odeljku „%s“ levo, pa kliknite „%s“.",
     "No sources yet. Add the first one with the “%s” button in the “%s” section on the left, then click “%s”."},
    {"URL ne sme da sadrži korisničko ime ni lozinku",
     "a URL may not contain a user name or password"},
    {"ključ filtera je predugačak za ime fajla (%d znakova, najviše %d); skratite naziv ili ključ",
     "the filter key is too long for a file name (%d characters, at most %d); shorten the name or the key"},
    {"Čekam da baza završi upis...", "Waiting for the database to finish writing..."},
};

// Index from Serbian key to English text. The keys are views into the string literals of kTable,
// which live as long as the process, so nothing is copied for them. The English side is converted
// to QString once here, and tr then hands out implicitly shared copies instead of decoding UTF-8
// at each call.
struct Lookup {
  std::unordered_map<std::string_view, QString> english;
  Lookup() {
    // Makes room for all rows at once, so that the map does not rehash while it is being filled.
    english.reserve(std::size(kTable));
    for (const TranslationPair& p : kTable) {
      // emplace leaves an existing entry alone, so if a key stood in the table twice, the first
      // row would win and the later one would be ignored without notice. The length passed on is
      // in bytes, not characters: "Title (A–Z)" has 11 characters but 13 bytes, because the dash
      // takes three.
      english.emplace(p.key, QString::fromUtf8(p.english.data(), static_cast<qsizetype>(p.english.size())));
    }
  }
};

// Filled on first use, read only afterwards.
const Lookup& lookup() {
  // A function-local static is built exactly once even when several threads arrive together: one
  // runs the constructor and the others wait for it. That is what lets the first English tr call
  // come from any thread, and since the map is never changed after that, lookups need no lock.
  static const Lookup l;
  return l;
}

// Language texts live for the whole process, so the current one is a plain
// atomic pointer: tr reads it without a lock. Only distinct texts are kept.
std::atomic<const std::string*> current{nullptr};

// Returns a pointer to the one stored copy of the text. Nothing is ever erased from the pool, and
// a std::set does not move its elements when others are inserted, so a pointer handed out earlier
// stays valid while new languages are added. A container that relocates its elements, such as a
// vector of strings, would break the readers of the current language.
const std::string* intern(std::string_view s) {
  // The mutex and the pool are allocated once and deliberately not deleted. No static destructor
  // can therefore pull the strings away from a thread that still calls tr while the process is
  // exiting.
  static auto* mu = new std::mutex;
  // The transparent comparator std::less<> lets find take the string_view directly, so looking up
  // a known language builds no temporary std::string.
  static auto* pool = new std::set<std::string, std::less<>>;
  // Guards the pool only, and is held for the search and the insertion together, so two threads
  // storing the same new text end up with the same element. Readers never come here.
  std::lock_guard lock(*mu);
  auto it = pool->find(s);
  // Switching back and forth between "sr" and "en" any number of times leaves just two elements,
  // so the pool grows with the number of different texts and not with the number of calls.
  if (it == pool->end()) it = pool->emplace(s).first;
  return &*it;
}

// The size is given explicitly because a string_view need not end in a NUL byte. Bytes that are
// not valid UTF-8 come out as replacement characters rather than as an error.
QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// "%!d(string=abc)" / "%!s(int=3)": a value that does not fit its verb.
std::string mismatch(char verb, const FormatArg& a) {
  // The sum has to start from a std::string: adding the char verb to the bare literal would move a
  // pointer instead of joining text. Only two type names occur, int for each integer type and
  // string for each kind of text, because FormatArg keeps no finer distinction.
  return std::string("%!") + verb + (a.isNumber() ? "(int=" : "(string=") + a.text() + ")";
}

}  // namespace

// Works on a copy, so the caller's text stays as it was. "Q&A" becomes "Q&&A", which Qt draws as
// Q&A. Apply it exactly once and only to text bound for such a widget: a second pass would give
// "Q&&&&A", drawn with two signs, and a plain text view would show the doubled sign.
QString literalMnemonic(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('&'), QLatin1String("&&"));
  return out;
}

// Looks the key up only for English; in every other case the key itself is the answer, since the
// keys are the Serbian texts. An unknown key is therefore not an error, and a mistyped one shows
// up as Serbian text in the English interface.
QString tr(std::string_view key) {
  // The acquire load pairs with the release store in setLanguage, so whoever sees the new pointer
  // also sees the finished string behind it. The pointer is read once and kept, so one call works
  // with one language even if another thread switches in the middle.
  const std::string* lang = current.load(std::memory_order_acquire);
  // The pointer is null until the first setLanguage, which gives Serbian, in line with the "sr"
  // that currentLanguage reports then. The test is an exact comparison: "EN" or "en " also leaves
  // the texts in Serbian.
  if (lang != nullptr && *lang == "en") {
    // Reached for English only, so a process that stays in Serbian never builds the index.
    const auto& m = lookup().english;
    if (auto it = m.find(key); it != m.end()) return it->second;
  }
  // Serves Serbian, languages without a translation and keys without a row alike.
  return fromUtf8(key);
}

// Any text is accepted without a check: after "de", currentLanguage reports "de" while tr goes on
// returning the keys. The text is copied into the pool before the pointer is published, so the
// caller's buffer may go away afterwards. QStrings already obtained from tr keep their old
// language and must be fetched again.
void setLanguage(std::string_view language) { current.store(intern(language), std::memory_order_release); }

// Returns a copy, so the result does not change when the language is switched later.
std::string currentLanguage() {
  const std::string* lang = current.load(std::memory_order_acquire);
  // Null means nothing was stored yet, and empty means that an empty text was. Both read as "sr",
  // which fits tr, where neither counts as English.
  if (lang == nullptr || lang->empty()) return "sr";
  return *lang;
}

// The span points at the constant array itself and stays valid for the whole process; the caller
// owns nothing and has nothing to free.
std::span<const TranslationPair> translationTable() { return kTable; }

// Makes a single pass over the template, copying plain bytes and replacing each verb by the next
// value. Inserted values are not scanned again, so a text value such as "50%d" comes out as it is
// and cannot use up another value. No shared state is touched, and problems with the values are
// reported inside the returned text, not by an exception or a return code.
QString formatArgs(const QString& format, std::span<const FormatArg> args) {
  // Scanning byte by byte works on UTF-8 because all bytes of a multi-byte character are 0x80 or
  // higher, so a '%' byte is always a real percent sign.
  const std::string f = format.toStdString();
  std::string out;
  // Only a guess at the final length to spare reallocations; longer results simply grow.
  out.reserve(f.size() + 16);
  // Index of the first value not used yet. Plain text and "%%" leave it alone; each other verb
  // moves it by one as long as values remain.
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    // Has to come before the ++i below, which would otherwise take the string's closing NUL as the
    // verb. "end %" gives "end %!(NOVERB)".
    if (i + 1 == f.size()) {
      out += "%!(NOVERB)";
      // Leaves the loop but not the function, so values that were never used are still listed at
      // the end.
      break;
    }
    // The verb is the single byte after the percent sign; widths, flags and precision are not
    // understood. "%5d" with 3 takes '5' as the verb and gives "%!5(int=3)d".
    const char verb = f[++i];
    // Handled before any value is looked at, so that a literal percent sign uses none up: "100%%
    // %s" with "done" gives "100% done".
    if (verb == '%') {
      out += '%';
      continue;
    }
    // The loop goes on after the mark, so each further verb without a value gets its own: "%d and
    // %d" with only 1 gives "1 and %!d(MISSING)".
    if (next == args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    // The value counts as used even when it does not fit its verb. That keeps the following verbs
    // paired with their own values, so one wrong argument spoils one place and does not shift the
    // rest.
    const FormatArg& a = args[next++];
    switch (verb) {
      case 'd':
        // The digits were produced when the FormatArg was built from its own integer type, so a
        // large unsigned 64-bit value arrives here whole.
        out += a.isNumber() ? a.text() : mismatch(verb, a);
        break;
      case 's':
        // Numbers are refused here although their digits are at hand: "%s" with 5 gives
        // "%!s(int=5)", which makes a wrong verb in a translation visible.
        out += a.isNumber() ? mismatch(verb, a) : a.text();
        break;
      case 'q':
        // A line break inside the text comes out as a backslash and n, so a name with odd
        // characters stays on one line and its limits remain visible.
        out += a.isNumber() ? mismatch(verb, a) : quote(a.text());
        break;
      default:
        // An unknown verb still uses up its value and shows it: "%x" with 5 gives "%!x(int=5)".
        out += mismatch(verb, a);
        break;
    }
  }
  // Lists what no verb asked for. "%d" with 1, "y" and 2 leaves next at 1 and gives "1%!(EXTRA
  // string=y, int=2)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t j = next; j < args.size(); ++j) {
      // Compares with next, not with 0, because the first surplus value can sit at any index; it
      // alone goes without a comma.
      if (j > next) out += ", ";
      out += (args[j].isNumber() ? "int=" : "string=") + args[j].text();
    }
    out += ")";
  }
  // Decoded once at the end, after the pieces are joined as UTF-8, so no character is split
  // between two conversions.
  return fromUtf8(out);
}

}  // namespace tarvo::gui
