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
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

#include "gui/app/desktop.hpp"
#include "gui/app/language.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/window/main_window.hpp"

namespace tarvo::gui {

namespace {

QLabel* boldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

QPlainTextEdit* termsEntry(const std::string& text, const QString& placeholder, int rows, QWidget* parent) {
  auto* entry = new QPlainTextEdit(parent);
  entry->setPlainText(QString::fromStdString(text));
  entry->setPlaceholderText(placeholder);
  const int line = entry->fontMetrics().lineSpacing();
  entry->setFixedHeight(line * rows + 2 * entry->frameWidth() + 8);
  return entry;
}

QFrame* card(QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::StyledPanel);
  return f;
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

QPushButton* iconButton(const QString& text, QStyle::StandardPixmap icon, QWidget* parent) {
  auto* b = new QPushButton(parent->style()->standardIcon(icon), text, parent);
  return b;
}

// The three check boxes shared by a group and a subfilter.
struct flagBoxes {
  QCheckBox* requireAll;
  QCheckBox* caseSensitive;
  QCheckBox* distinguishScripts;
};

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

ruleEditor::ruleEditor(const std::vector<ruleCardInput>& rules, QWidget* parent) : QWidget(parent) {
  box_ = new QVBoxLayout(this);
  box_->setContentsMargins(0, 0, 0, 0);
  if (rules.empty()) {
    add(ruleCardInput{});
  } else {
    for (const auto& r : rules) add(r);
  }
}

void ruleEditor::add(const ruleCardInput& c) {
  QFrame* root = card(this);
  auto* column = new QVBoxLayout(root);
  auto* remove = iconButton(gui::tr("Obriši pravilo"), QStyle::SP_TrashIcon, root);
  column->addLayout(borderRow(gui::tr("Pravilo"), remove, root));
  ruleInput in{new QCheckBox(gui::tr("Naslov"), root), new QCheckBox(gui::tr("Opis"), root),
               new QCheckBox(gui::tr("Sadržaj"), root),
               termsEntry(c.include, gui::tr("banka, berza, inflacija\nzapeta ili novi red = OR"), 3, root),
               termsEntry(c.exclude, gui::tr("fudbal, rijaliti\nbilo koji odbija pravilo"), 2, root), root};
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

void ruleEditor::remove(QWidget* root) {
  std::erase_if(inputs_, [root](const ruleInput& in) { return in.root == root; });
  box_->removeWidget(root);
  root->deleteLater();
}

QPushButton* ruleEditor::addButton(QWidget* parent) {
  auto* b = iconButton(gui::tr("Dodaj pravilo"), QStyle::SP_FileDialogNewFolder, parent);
  connect(b, &QPushButton::clicked, this, [this] { add(ruleCardInput{}); });
  return b;
}

std::vector<ruleCardInput> ruleEditor::cards() const {
  std::vector<ruleCardInput> out;
  for (const ruleInput& in : inputs_) {
    out.push_back({in.title->isChecked(), in.description->isChecked(), in.content->isChecked(),
                   in.include->toPlainText().toStdString(), in.exclude->toPlainText().toStdString()});
  }
  return out;
}

namespace {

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

void addSubfilterCard(const std::shared_ptr<subfilterList>& list, QWidget* parent, const subfilterCardInput& s) {
  QFrame* root = card(parent);
  auto* column = new QVBoxLayout(root);
  auto* remove = iconButton(gui::tr("Obriši podfilter"), QStyle::SP_TrashIcon, root);
  column->addLayout(borderRow(gui::tr("Podfilter"), remove, root));
  auto* form = new QFormLayout;
  auto* label = new QLineEdit(QString::fromStdString(s.label), root);
  label->setPlaceholderText(gui::tr("npr. AI"));
  auto* key = new QLineEdit(QString::fromStdString(s.key), root);
  key->setPlaceholderText(gui::tr("automatski iz naziva"));
  auto* description = new QLineEdit(QString::fromStdString(s.description), root);
  description->setPlaceholderText(gui::tr("kratak opis podfiltera"));
  form->addRow(gui::tr("Naziv"), label);
  form->addRow(gui::tr("Ključ"), key);
  form->addRow(gui::tr("Opis"), description);
  flagBoxes flags = flagRows(form, root, s.requireAll, s.caseSensitive, s.distinguishScripts);
  column->addLayout(form);
  auto* editor = new ruleEditor(s.rules, root);
  column->addLayout(borderRow(gui::tr("Pravila filtriranja"), editor->addButton(root), root));
  column->addWidget(editor);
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

void showGroupDialog(desktop& d, const rules::Group* group) {
  const groupEditorInput start = editorInputFromGroup(group);
  const std::string oldKey = group ? group->Key : "";

  auto* surface = new QWidget;
  auto* column = new QVBoxLayout(surface);
  column->addWidget(hintText(
      gui::tr("Glavni filter bira temu. Podfilteri su opcioni i dodatno sužavaju rezultate."), surface));
  column->addWidget(separator(surface));
  column->addWidget(boldLabel(gui::tr("Osnovni podaci"), surface));
  auto* form = new QFormLayout;
  auto* name = new QLineEdit(QString::fromStdString(start.label), surface);
  name->setPlaceholderText(gui::tr("npr. Biznis"));
  auto* key = new QLineEdit(QString::fromStdString(start.key), surface);
  key->setPlaceholderText(gui::tr("automatski iz naziva"));
  auto* description = new QLineEdit(QString::fromStdString(start.description), surface);
  description->setPlaceholderText(gui::tr("kratak opis filtera"));
  form->addRow(gui::tr("Naziv"), name);
  form->addRow(gui::tr("Ključ"), key);
  form->addRow(gui::tr("Opis"), description);
  const flagBoxes flags = flagRows(form, surface, start.requireAll, start.caseSensitive, start.distinguishScripts);
  column->addLayout(form);
  column->addWidget(hintText(
      gui::tr("Podrazumevano se ignorišu velika i mala slova i razlike između latinice i ćirilice."), surface));
  column->addWidget(separator(surface));
  auto* mainEditor = new ruleEditor(start.rules, surface);
  column->addLayout(borderRow(gui::tr("Pravila glavnog filtera"), mainEditor->addButton(surface), surface));
  column->addWidget(hintText(
      gui::tr("Zapeta ili novi red = OR. Isključeni pojam odbija pravilo. AND važi između pravila."), surface));
  column->addWidget(mainEditor);
  column->addWidget(separator(surface));

  auto list = std::make_shared<subfilterList>();
  auto* addSub = iconButton(gui::tr("Dodaj podfilter"), QStyle::SP_FileDialogNewFolder, surface);
  column->addLayout(borderRow(gui::tr("Podfilteri (opciono)"), addSub, surface));
  column->addWidget(hintText(gui::tr("Podfilter se primenjuje samo na vesti koje već prolaze glavni filter."), surface));
  auto* subBox = new QWidget(surface);
  list->container = new QVBoxLayout(subBox);
  list->container->setContentsMargins(0, 0, 0, 0);
  for (const auto& s : start.subfilters) addSubfilterCard(list, subBox, s);
  column->addWidget(subBox);
  column->addStretch(1);
  QObject::connect(addSub, &QPushButton::clicked, subBox, [list, subBox] {
    subfilterCardInput fresh;
    fresh.rules.emplace_back();
    addSubfilterCard(list, subBox, fresh);
  });

  auto* scroll = new QScrollArea;
  scroll->setWidget(surface);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumSize(760, 620);
  QPointer<QLineEdit> nameRef = name, keyRef = key, descriptionRef = description;
  QPointer<ruleEditor> mainRef = mainEditor;
  QPointer<QCheckBox> allRef = flags.requireAll, caseRef = flags.caseSensitive, scriptRef = flags.distinguishScripts;
  QDialog* dialog = openConfirmDialog(
      d.window, group ? gui::tr("Izmeni filter") : gui::tr("Novi filter"), scroll, gui::tr("Sačuvaj"),
      gui::tr("Otkaži"), QSize(800, 780), [&d, oldKey, list, nameRef, keyRef, descriptionRef, mainRef, allRef, caseRef, scriptRef] {
        if (!mainRef) return;
        groupEditorInput in;
        in.key = keyRef->text().toStdString();
        in.label = nameRef->text().toStdString();
        in.description = descriptionRef->text().toStdString();
        in.requireAll = allRef->isChecked();
        in.caseSensitive = caseRef->isChecked();
        in.distinguishScripts = scriptRef->isChecked();
        in.rules = mainRef->cards();
        for (const subfilterInput& s : list->inputs) {
          in.subfilters.push_back({s.key->text().toStdString(), s.label->text().toStdString(),
                                   s.description->text().toStdString(), s.flags.requireAll->isChecked(),
                                   s.flags.caseSensitive->isChecked(), s.flags.distinguishScripts->isChecked(),
                                   s.editor->cards()});
        }
        d.saveGroup(in, oldKey);
      });
  dialog->setObjectName(QStringLiteral("filterEditor"));
}

void showNewGroup(desktop& d) { showGroupDialog(d, nullptr); }

void showEditGroup(desktop& d) {
  const std::string active = d.navigation.active;
  if (active.empty() || !d.ruleSet) return;
  auto ref = d.ruleSet->ResolveFilterKey(active);
  if (!ref) return;
  showGroupDialog(d, &ref->group);
}

}  // namespace tarvo::gui
