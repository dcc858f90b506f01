/*
 * Implements the filter editor as a dialog whose accept() is the save. The constructor converts
 * the group to input values, buildForm() creates the widgets from them and keeps the main ones in
 * members, and input() reads everything back for saveGroup. Rule and subfilter cards are each held
 * as widgets in a layout and as pointer entries in a vector, which must change together. The
 * dialog and its add button share ownership of the subfilter list, while the subfilter delete
 * buttons only observe it. The windowDialogs methods choose the group, open the dialog and leave
 * its deletion to the dialog itself.
 */
#include "gui/dialogs/filters/filter_editor.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

// With plain text format a title is never parsed as rich text, whatever characters it contains.
QLabel* boldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

// Sized by rows, not pixels, so that the entry follows the font: at a line spacing of 20 and a
// frame width of 1, two rows give 20 * 2 + 2 * 1 + 8 = 50. The size is fixed, so additional lines
// scroll.
QPlainTextEdit* termsEntry(const std::string& text, const QString& placeholder, int rows, QWidget* parent) {
  auto* entry = new QPlainTextEdit(parent);
  entry->setPlainText(QString::fromStdString(text));
  entry->setPlaceholderText(placeholder);
  const int line = entry->fontMetrics().lineSpacing();
  entry->setFixedHeight(line * rows + 2 * entry->frameWidth() + 8);
  return entry;
}


QFrame* separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  return line;
}

// A row with a bold title on the left and a button on the right.
QHBoxLayout* borderRow(const QString& title, QWidget* button, QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->addWidget(boldLabel(title, parent));
  row->addStretch(1);
  row->addWidget(button);
  return row;
}

enum class importance { high, danger };

// A button with a theme icon: bold at high importance, bold and in the
// theme's "error" colour (as every "Obriši") at danger importance.
QPushButton* importanceButton(const QString& text, const char* icon, importance level, QWidget* parent) {
  auto* b = new QPushButton(currentTheme()->Icon(icon), literalMnemonic(text), parent);
  // Without this, Enter typed in one of the dialog's line edits could trigger a button such as
  // "Obriši pravilo" instead of the save.
  b->setAutoDefault(false);
  QFont f = b->font();
  f.setBold(true);
  b->setFont(f);
  if (level == importance::danger) {
    // Changes a copy of the button's own palette, so colours other than the text colour stay as
    // they were.
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, themeColor(b, "error"));
    b->setPalette(p);
  }
  return b;
}

// A rule or subfilter card: `body` on the card surface, both owned by `parent`.
QWidget* cardAround(QWidget* body, QWidget* parent) {
  QWidget* root = modernCard(body);
  root->setParent(parent);
  return root;
}

// The three check boxes shared by a group and a subfilter.
struct flagBoxes {
  QCheckBox* requireAll;
  QCheckBox* caseSensitive;
  QCheckBox* distinguishScripts;
};

// Creates the boxes under `parent`, sets their state and adds them to `form` as two rows. The
// returned pointers are for reading the state later and own nothing. Their order in the braces
// must match flagBoxes.
flagBoxes flagRows(QFormLayout* form, QWidget* parent, bool all, bool cs, bool ds) {
  flagBoxes f{new QCheckBox(gui::tr("Sva pravila filtera moraju da se poklope (AND)"), parent),
              new QCheckBox(gui::tr("Razlikuj velika i mala slova"), parent),
              new QCheckBox(gui::tr("Razlikuj latinicu i ćirilicu"), parent)};
  f.requireAll->setChecked(all);
  f.caseSensitive->setChecked(cs);
  f.distinguishScripts->setChecked(ds);
  form->addRow(gui::tr("Pravilo filtera"), f.requireAll);
  auto* matching = new QWidget(parent);
  auto* column = new QVBoxLayout(matching);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(f.caseSensitive);
  column->addWidget(f.distinguishScripts);
  form->addRow(gui::tr("Podudaranje"), matching);
  return f;
}

}  // namespace

// The layout comes first because add() places cards in it. With no rules a blank card is shown,
// and unless the user deletes it, cards() reports it like any other.
ruleEditor::ruleEditor(const std::vector<ruleCardInput>& rules, QWidget* parent) : QWidget(parent) {
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(0, 0, 0, 0);
  if (rules.empty()) {
    add(ruleCardInput{});
  } else {
    for (const auto& r : rules) add(r);
  }
}

// The card's root widget is stored in its entry and captured by its delete button, so remove() can
// find the right card even after others were added or deleted; an index would shift.
void ruleEditor::add(const ruleCardInput& c) {
  auto* body = new QWidget;
  QWidget* root = cardAround(body, this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  auto* remove = importanceButton(gui::tr("Obriši pravilo"), "delete", importance::danger, body);
  column->addLayout(borderRow(gui::tr("Pravilo"), remove, body));
  // Positional: three check boxes, the include entry, the exclude entry, then the root. The
  // compiler would not notice two fields of the same type changing places.
  ruleInput in{new QCheckBox(gui::tr("Naslov"), body), new QCheckBox(gui::tr("Opis"), body),
               new QCheckBox(gui::tr("Sadržaj"), body),
               termsEntry(c.include, gui::tr("banka, berza, inflacija\nzapeta ili novi red = OR"), 3, body),
               termsEntry(c.exclude, gui::tr("fudbal, rijaliti\nbilo koji odbija pravilo"), 2, body), root};
  in.title->setChecked(c.title);
  in.description->setChecked(c.description);
  in.content->setChecked(c.content);
  auto* fields = new QHBoxLayout;
  fields->addWidget(in.title);
  fields->addWidget(in.description);
  fields->addWidget(in.content);
  fields->addStretch(1);
  column->addLayout(fields);
  auto* form = new QFormLayout;
  form->addRow(gui::tr("Uključeni pojmovi (OR)"), in.include);
  form->addRow(gui::tr("Isključeni pojmovi (bilo koji odbija)"), in.exclude);
  column->addLayout(form);
  connect(remove, &QPushButton::clicked, this, [this, root] { this->remove(root); });
  inputs_.push_back(in);
  box_->addWidget(root);
}

// Runs inside the clicked signal of a button that belongs to `root`, hence deleteLater() and not
// delete. Erasing the entry at once matters because the widget lives on until the event loop runs,
// and a save must no longer count it. No minimum is enforced, so the editor can end up with no
// cards.
void ruleEditor::remove(QWidget* root) {
  std::erase_if(inputs_, [root](const ruleInput& in) { return in.root == root; });
  box_->removeWidget(root);
  root->deleteLater();
}

// Each call makes another button for the same editor. The caller places it, and `parent` may be a
// widget other than the editor.
QPushButton* ruleEditor::addButton(QWidget* parent) {
  auto* b = importanceButton(gui::tr("Dodaj pravilo"), "contentAdd", importance::high, parent);
  connect(b, &QPushButton::clicked, this, [this] { add(ruleCardInput{}); });
  return b;
}

// Reads the current widget state, unchecked and blank cards included; nothing is trimmed or
// validated here. toPlainText() keeps the line breaks, which the placeholder offers as a separator
// beside the comma.
std::vector<ruleCardInput> ruleEditor::cards() const {
  std::vector<ruleCardInput> out;
  for (const ruleInput& in : inputs_) {
    out.push_back({in.title->isChecked(), in.description->isChecked(), in.content->isChecked(),
                   in.include->toPlainText().toStdString(), in.exclude->toPlainText().toStdString()});
  }
  return out;
}

namespace {

// Non-owning pointers into one subfilter card. They all die with `root`, so an entry has to leave
// the list before its card is deleted.
struct subfilterInput {
  QLineEdit* key;
  QLineEdit* label;
  QLineEdit* description;
  flagBoxes flags;
  ruleEditor* editor;
  QWidget* root;
};

}  // namespace

// The subfilter cards of one dialog, shared by its add and delete buttons.
struct filterEditorDialog::subfilterCards {
  // Points to the layout of the widget that holds the cards. buildForm() sets it before adding the
  // first card.
  QVBoxLayout* container = nullptr;
  std::vector<subfilterInput> inputs;
};

namespace {

// Takes the list explicitly, so the same code serves the stored subfilters while the form is built
// and the blank ones added later by a click.
void addSubfilterCard(const std::shared_ptr<filterEditorDialog::subfilterCards>& list, QWidget* parent,
                      const subfilterCardInput& s) {
  auto* body = new QWidget;
  QWidget* root = cardAround(body, parent);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  auto* remove = importanceButton(gui::tr("Obriši podfilter"), "delete", importance::danger, body);
  column->addLayout(borderRow(gui::tr("Podfilter"), remove, body));
  auto* form = new QFormLayout;
  auto* label = new QLineEdit(QString::fromStdString(s.label), body);
  label->setPlaceholderText(gui::tr("npr. AI"));
  auto* key = new QLineEdit(QString::fromStdString(s.key), body);
  key->setPlaceholderText(gui::tr("automatski iz naziva"));
  auto* description = new QLineEdit(QString::fromStdString(s.description), body);
  description->setPlaceholderText(gui::tr("kratak opis podfiltera"));
  form->addRow(gui::tr("Naziv"), label);
  form->addRow(gui::tr("Ključ"), key);
  form->addRow(gui::tr("Opis"), description);
  flagBoxes flags = flagRows(form, body, s.requireAll, s.caseSensitive, s.distinguishScripts);
  column->addLayout(form);
  auto* editor = new ruleEditor(s.rules, body);
  column->addLayout(borderRow(gui::tr("Pravila filtriranja"), editor->addButton(body), body));
  column->addWidget(editor);
  // Only a weak reference is captured. If the list is already gone, the handler leaves the card
  // alone, as its container can no longer be reached.
  std::weak_ptr<filterEditorDialog::subfilterCards> weak = list;
  QObject::connect(remove, &QPushButton::clicked, root, [weak, root] {
    auto l = weak.lock();
    if (!l) return;
    // The entry goes first, then the place in the layout, then the widget. Deletion is deferred
    // because the clicked button is inside `root`; the nested ruleEditor goes with it.
    std::erase_if(l->inputs, [root](const subfilterInput& in) { return in.root == root; });
    l->container->removeWidget(root);
    root->deleteLater();
  });
  list->inputs.push_back({key, label, description, flags, editor, root});
  list->container->addWidget(root);
}

}  // namespace

// subfilters_ is created in the initializer list because buildForm() already fills it. `group` may
// be null for a new filter and is not kept: its key is copied to oldKey_, which still holds the
// original after the user edits the key field.
filterEditorDialog::filterEditorDialog(desktop& d, const rules::Group* group, QWidget* parent)
    : QDialog(parent), d_(d), oldKey_(group ? group->Key : ""), subfilters_(std::make_shared<subfilterCards>()) {
  setWindowTitle(group ? gui::tr("Izmeni filter") : gui::tr("Novi filter"));
  // The dialog frees itself after a save or a cancel, so code that opens it must not delete it.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("filterEditor"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(buildForm(editorInputFromGroup(group)), 1);
  addConfirmButtons(this, layout, gui::tr("Sačuvaj"), gui::tr("Otkaži"));  // accept() is this dialog's save
  resize(QSize(800, 780));
}

// Members are destroyed before the child widgets, which the QWidget base destructor deletes. The
// add button's handler still holds the subfilter list until that button is gone.
filterEditorDialog::~filterEditorDialog() = default;

// The scrolled form: name, key, description and flags, the main rules, the
// subfilter cards.
QWidget* filterEditorDialog::buildForm(const groupEditorInput& start) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->addWidget(hintText(
      gui::tr("Glavni filter bira temu. Podfilteri su opcioni i dodatno sužavaju rezultate."), box));
  column->addWidget(separator(box));
  column->addWidget(boldLabel(gui::tr("Osnovni podaci"), box));
  auto* form = new QFormLayout;
  // The fields kept in members are the ones input() reads, so a field added to the form also has
  // to be read there to reach the save.
  name_ = new QLineEdit(QString::fromStdString(start.label), box);
  name_->setPlaceholderText(gui::tr("npr. Biznis"));
  key_ = new QLineEdit(QString::fromStdString(start.key), box);
  key_->setPlaceholderText(gui::tr("automatski iz naziva"));
  description_ = new QLineEdit(QString::fromStdString(start.description), box);
  description_->setPlaceholderText(gui::tr("kratak opis filtera"));
  form->addRow(gui::tr("Naziv"), name_);
  form->addRow(gui::tr("Ključ"), key_);
  form->addRow(gui::tr("Opis"), description_);
  const flagBoxes flags = flagRows(form, box, start.requireAll, start.caseSensitive, start.distinguishScripts);
  requireAll_ = flags.requireAll;
  caseSensitive_ = flags.caseSensitive;
  distinguishScripts_ = flags.distinguishScripts;
  column->addLayout(form);
  column->addWidget(hintText(
      gui::tr("Podrazumevano se ignorišu velika i mala slova i razlike između latinice i ćirilice."), box));
  column->addWidget(separator(box));
  rules_ = new ruleEditor(start.rules, box);
  column->addLayout(borderRow(gui::tr("Pravila glavnog filtera"), rules_->addButton(box), box));
  column->addWidget(hintText(
      gui::tr("Zapeta ili novi red = OR. Isključeni pojam odbija pravilo. AND važi između pravila."), box));
  column->addWidget(rules_);
  column->addWidget(separator(box));

  auto* addSub = importanceButton(gui::tr("Dodaj podfilter"), "contentAdd", importance::high, box);
  column->addLayout(borderRow(gui::tr("Podfilteri (opciono)"), addSub, box));
  column->addWidget(hintText(gui::tr("Podfilter se primenjuje samo na vesti koje već prolaze glavni filter."), box));
  auto* subBox = new QWidget(box);
  subfilters_->container = new QVBoxLayout(subBox);
  subfilters_->container->setContentsMargins(0, 0, 0, 0);
  for (const auto& s : start.subfilters) addSubfilterCard(subfilters_, subBox, s);
  column->addWidget(subBox);
  // Takes up spare height, so the cards stay together at the top of a tall dialog.
  column->addStretch(1);
  // The handler copies the shared pointer and uses nothing else of the dialog. With subBox as
  // context it cannot run once the widget that receives the cards is gone.
  QObject::connect(addSub, &QPushButton::clicked, subBox, [list = subfilters_, subBox] {
    subfilterCardInput fresh;
    fresh.rules.emplace_back();
    addSubfilterCard(list, subBox, fresh);
  });

  // Horizontal scrolling is off, so the resizable form has to fit the viewport's width and only
  // its height scrolls. The initial 800 by 780 leaves room around the 760 by 620 minimum.
  auto* scroll = new QScrollArea;
  scroll->setWidget(dialogSurface(box));
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumSize(760, 620);
  return scroll;
}

// Usable once buildForm() has set the field members. It changes nothing, so it can be called again
// for another attempt after a failed save.
groupEditorInput filterEditorDialog::input() const {
  groupEditorInput in;
  in.key = key_->text().toStdString();
  in.label = name_->text().toStdString();
  in.description = description_->text().toStdString();
  in.requireAll = requireAll_->isChecked();
  in.caseSensitive = caseSensitive_->isChecked();
  in.distinguishScripts = distinguishScripts_->isChecked();
  in.rules = rules_->cards();
  for (const subfilterInput& s : subfilters_->inputs) {
    // By position: key, label, description, the three flags, rules. The form lists the label
    // before the key, so its order is no guide here.
    in.subfilters.push_back({s.key->text().toStdString(), s.label->text().toStdString(),
                             s.description->text().toStdString(), s.flags.requireAll->isChecked(),
                             s.flags.caseSensitive->isChecked(), s.flags.distinguishScripts->isChecked(),
                             s.editor->cards()});
  }
  return in;
}

void filterEditorDialog::accept() {
  // A save may take the dialog with it; only a live one is closed.
  QPointer<filterEditorDialog> alive(this);
  // `alive` is tested after saveGroup() has returned, because && evaluates from left to right; the
  // other way round it would miss a dialog destroyed during the save. When the save returns false,
  // the dialog stays open with its contents.
  if (d_.saveGroup(input(), oldKey_) && alive) QDialog::accept();
}

// open() returns at once while the dialog stays on screen, so the caller's `group` may be gone
// before the user saves. That works because the constructor takes what it needs.
void windowDialogs::showGroupDialog(const rules::Group* group) {
  auto* dialog = new filterEditorDialog(d, group, w.window);
  dialog->open();
}

void windowDialogs::showNewGroup() { showGroupDialog(nullptr); }

void windowDialogs::showEditGroup() {
  const std::string active = d.navigation.active;
  if (active.empty() || !d.ruleSet) return;
  // The pointer handed on is taken from `ref`, so `ref` has to live until showGroupDialog returns,
  // by which time the form is filled.
  auto ref = d.ruleSet->ResolveFilterKey(active);
  if (!ref) return;
  showGroupDialog(&ref->group);
}

}  // namespace tarvo::gui
