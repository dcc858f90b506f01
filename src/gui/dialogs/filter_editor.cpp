/*
 * Turns a filter group into an editable form and the form back into input for desktop::saveGroup.
 * Opening fills the widgets from a groupEditorInput; saving reads the widgets into a new one, so
 * no state is tracked between the two. Rule cards and subfilter cards exist twice, as widgets in a
 * layout and as pointer entries in a vector, and adding or deleting has to change both. The root
 * widget of a card ties the two together. A subfilter card nests a ruleEditor of its own, and the
 * subfilter list is shared by the button handlers and the save callback.
 */
#include "gui/dialogs/filter_editor.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "gui/app/desktop.hpp"
#include "gui/app/language.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

// Plain text format shows a title containing markup characters as written. The label's font is
// copied and only made bold, so its family and size stay as they were.
QLabel* boldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

// The height is fixed at `rows` text lines, the frame above and below and 8 more pixels: with a
// line spacing of 16 and a frame of 1, three rows give 16 * 3 + 2 * 1 + 8 = 58. Longer text
// scrolls inside the entry and does not stretch the card.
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
  // Push buttons in a QDialog are auto-default unless told otherwise, so Enter in a line edit
  // could press one of these, for example a delete button.
  b->setAutoDefault(false);
  QFont f = b->font();
  f.setBold(true);
  b->setFont(f);
  if (level == importance::danger) {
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
  // The pointers own nothing: the `parent` given to flagRows owns the boxes, so a copy of this
  // struct is usable as long as that widget lives.
  QCheckBox* requireAll;
  QCheckBox* caseSensitive;
  QCheckBox* distinguishScripts;
};

// The braces fill flagBoxes by position, so the boxes must be created in the order of its fields.
// A swap would still compile and exchange two settings.
flagBoxes flagRows(QFormLayout* form, QWidget* parent, bool all, bool cs, bool ds) {
  flagBoxes f{new QCheckBox(gui::tr("Sva pravila filtera moraju da se poklope (AND)"), parent),
              new QCheckBox(gui::tr("Razlikuj velika i mala slova"), parent),
              new QCheckBox(gui::tr("Razlikuj latinicu i ćirilicu"), parent)};
  f.requireAll->setChecked(all);
  f.caseSensitive->setChecked(cs);
  f.distinguishScripts->setChecked(ds);
  form->addRow(gui::tr("Pravilo filtera"), f.requireAll);
  // A form row has one field, so the two matching boxes are stacked in a holder widget, without
  // margins to keep them in line with the row above.
  auto* matching = new QWidget(parent);
  auto* column = new QVBoxLayout(matching);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(f.caseSensitive);
  column->addWidget(f.distinguishScripts);
  form->addRow(gui::tr("Podudaranje"), matching);
  return f;
}

}  // namespace

// box_ has to exist before the first add(), which puts the card into it. A group stored without
// rules therefore comes back from cards() with one card, even if the user touched nothing.
ruleEditor::ruleEditor(const std::vector<ruleCardInput>& rules, QWidget* parent) : QWidget(parent) {
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(0, 0, 0, 0);
  if (rules.empty()) {
    add(ruleCardInput{});
  } else {
    for (const auto& r : rules) add(r);
  }
}

// Builds a card and registers it with both inputs_ and box_. Both append at the end, which keeps
// the reading order equal to the screen order.
void ruleEditor::add(const ruleCardInput& c) {
  auto* body = new QWidget;
  QWidget* root = cardAround(body, this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  auto* remove = importanceButton(gui::tr("Obriši pravilo"), "delete", importance::danger, body);
  column->addLayout(borderRow(gui::tr("Pravilo"), remove, body));
  // Filled by position, include before exclude. Both entries have the same type, so swapping them
  // would compile and turn wanted terms into rejecting ones.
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
  // `this->` is needed because the local button named `remove` hides the method.
  connect(remove, &QPushButton::clicked, this, [this, root] { this->remove(root); });
  inputs_.push_back(in);
  box_->addWidget(root);
}

// The entry leaves inputs_ first, so cards() cannot reach a card that is about to go. The click
// comes from a button inside `root`, so deleteLater() waits for the event loop; a plain delete
// would destroy the sender during its own signal. The last card may be removed too, and cards()
// then returns an empty vector.
void ruleEditor::remove(QWidget* root) {
  std::erase_if(inputs_, [root](const ruleInput& in) { return in.root == root; });
  box_->removeWidget(root);
  root->deleteLater();
}

// `parent` owns the button, which may sit outside the editor, as in the heading rows. The editor
// is the context of the connection, so a click after the editor is gone calls nothing.
QPushButton* ruleEditor::addButton(QWidget* parent) {
  auto* b = importanceButton(gui::tr("Dodaj pravilo"), "contentAdd", importance::high, parent);
  connect(b, &QPushButton::clicked, this, [this] { add(ruleCardInput{}); });
  return b;
}

// Term text is passed on as typed, in UTF-8: "banka, berza" stays one string, and splitting at
// commas or line breaks is not done here. Blank cards are included, so the result has count()
// elements.
std::vector<ruleCardInput> ruleEditor::cards() const {
  std::vector<ruleCardInput> out;
  for (const ruleInput& in : inputs_) {
    out.push_back({in.title->isChecked(), in.description->isChecked(), in.content->isChecked(),
                   in.include->toPlainText().toStdString(), in.exclude->toPlainText().toStdString()});
  }
  return out;
}

namespace {

// Valid until `root` is deleted. `root` is also what the delete button searches for to find its
// entry.
struct subfilterInput {
  QLineEdit* key;
  QLineEdit* label;
  QLineEdit* description;
  flagBoxes flags;
  ruleEditor* editor;
  QWidget* root;
};

// The subfilter cards of one dialog, shared by its add and delete buttons.
struct subfilterList {
  QVBoxLayout* container = nullptr;
  std::vector<subfilterInput> inputs;
};

// Needs list->container to be set. The new card goes to the end of both the vector and the
// container, so subfilters are saved in the order shown.
void addSubfilterCard(const std::shared_ptr<subfilterList>& list, QWidget* parent, const subfilterCardInput& s) {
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
  // The delete handler holds the list weakly, so it does not prolong the list's life, and lock()
  // tells it whether the list is still there.
  std::weak_ptr<subfilterList> weak = list;
  QObject::connect(remove, &QPushButton::clicked, root, [weak, root] {
    auto l = weak.lock();
    if (!l) return;
    std::erase_if(l->inputs, [root](const subfilterInput& in) { return in.root == root; });
    l->container->removeWidget(root);
    root->deleteLater();
  });
  list->inputs.push_back({key, label, description, flags, editor, root});
  list->container->addWidget(root);
}

}  // namespace

// `group` is read only during this call: the form is filled from `start`, and the save callback
// keeps a copy of the key, so the group need not outlive the function.
void showGroupDialog(desktop& d, const rules::Group* group) {
  const groupEditorInput start = editorInputFromGroup(group);
  const std::string oldKey = group ? group->Key : "";

  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->addWidget(hintText(
      gui::tr("Glavni filter bira temu. Podfilteri su opcioni i dodatno sužavaju rezultate."), box));
  column->addWidget(separator(box));
  column->addWidget(boldLabel(gui::tr("Osnovni podaci"), box));
  auto* form = new QFormLayout;
  auto* name = new QLineEdit(QString::fromStdString(start.label), box);
  name->setPlaceholderText(gui::tr("npr. Biznis"));
  auto* key = new QLineEdit(QString::fromStdString(start.key), box);
  key->setPlaceholderText(gui::tr("automatski iz naziva"));
  auto* description = new QLineEdit(QString::fromStdString(start.description), box);
  description->setPlaceholderText(gui::tr("kratak opis filtera"));
  form->addRow(gui::tr("Naziv"), name);
  form->addRow(gui::tr("Ključ"), key);
  form->addRow(gui::tr("Opis"), description);
  const flagBoxes flags = flagRows(form, box, start.requireAll, start.caseSensitive, start.distinguishScripts);
  column->addLayout(form);
  column->addWidget(hintText(
      gui::tr("Podrazumevano se ignorišu velika i mala slova i razlike između latinice i ćirilice."), box));
  column->addWidget(separator(box));
  auto* mainEditor = new ruleEditor(start.rules, box);
  column->addLayout(borderRow(gui::tr("Pravila glavnog filtera"), mainEditor->addButton(box), box));
  column->addWidget(hintText(
      gui::tr("Zapeta ili novi red = OR. Isključeni pojam odbija pravilo. AND važi između pravila."), box));
  column->addWidget(mainEditor);
  column->addWidget(separator(box));

  // The add handler and the save callback run after this function has returned, so they hold the
  // list through shared ownership.
  auto list = std::make_shared<subfilterList>();
  auto* addSub = importanceButton(gui::tr("Dodaj podfilter"), "contentAdd", importance::high, box);
  column->addLayout(borderRow(gui::tr("Podfilteri (opciono)"), addSub, box));
  column->addWidget(hintText(gui::tr("Podfilter se primenjuje samo na vesti koje već prolaze glavni filter."), box));
  auto* subBox = new QWidget(box);
  list->container = new QVBoxLayout(subBox);
  list->container->setContentsMargins(0, 0, 0, 0);
  for (const auto& s : start.subfilters) addSubfilterCard(list, subBox, s);
  column->addWidget(subBox);
  column->addStretch(1);
  QObject::connect(addSub, &QPushButton::clicked, subBox, [list, subBox] {
    subfilterCardInput fresh;
    // One default rule, which the new subfilter's ruleEditor shows as one card.
    fresh.rules.emplace_back();
    addSubfilterCard(list, subBox, fresh);
  });

  // The form follows the viewport's width and scrolls vertically only. The minimum of 760 by 620
  // fits the initial dialog size of 800 by 780, leaving 40 pixels across and 160 down for margins
  // and buttons.
  auto* scroll = new QScrollArea;
  scroll->setWidget(dialogSurface(box));
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumSize(760, 620);
  QPointer<QLineEdit> nameRef = name, keyRef = key, descriptionRef = description;
  QPointer<ruleEditor> mainRef = mainEditor;
  QPointer<QCheckBox> allRef = flags.requireAll, caseRef = flags.caseSensitive, scriptRef = flags.distinguishScripts;
  // A failed save keeps the dialog open with everything typed; only a
  // stored filter closes it.
  QDialog* dialog = openSavingDialog(
      d.window, group ? gui::tr("Izmeni filter") : gui::tr("Novi filter"), scroll, gui::tr("Sačuvaj"),
      gui::tr("Otkaži"), QSize(800, 780), [&d, oldKey, list, nameRef, keyRef, descriptionRef, mainRef, allRef, caseRef, scriptRef] {
        // All the fields live under `box` and are destroyed with it, so testing the rule editor
        // stands for testing the whole form.
        if (!mainRef) return false;
        groupEditorInput in;
        in.key = keyRef->text().toStdString();
        in.label = nameRef->text().toStdString();
        in.description = descriptionRef->text().toStdString();
        in.requireAll = allRef->isChecked();
        in.caseSensitive = caseRef->isChecked();
        in.distinguishScripts = scriptRef->isChecked();
        in.rules = mainRef->cards();
        // The list is read at save time, so cards added or deleted since opening are accounted
        // for. The values go in by position, key before label, although the form shows the label
        // first; both are strings, so a swap would compile.
        for (const subfilterInput& s : list->inputs) {
          in.subfilters.push_back({s.key->text().toStdString(), s.label->text().toStdString(),
                                   s.description->text().toStdString(), s.flags.requireAll->isChecked(),
                                   s.flags.caseSensitive->isChecked(), s.flags.distinguishScripts->isChecked(),
                                   s.editor->cards()});
        }
        return d.saveGroup(in, oldKey);
      });
  dialog->setObjectName(QStringLiteral("filterEditor"));
}

void showNewGroup(desktop& d) { showGroupDialog(d, nullptr); }

void showEditGroup(desktop& d) {
  const std::string active = d.navigation.active;
  if (active.empty() || !d.ruleSet) return;
  // `ref` must stay alive across the showGroupDialog call, since the pointer passed on is taken
  // from it.
  auto ref = d.ruleSet->ResolveFilterKey(active);
  if (!ref) return;
  showGroupDialog(d, &ref->group);
}

}  // namespace tarvo::gui
