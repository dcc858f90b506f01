// The settings dialog's widgets: fifteen form rows, the preview box with
// the colour swatch, and the dialog around them.
#include "gui/dialogs/settings/settings_dialog.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/error_dialog.hpp"
#include "gui/window/main_window.hpp"
#include "httpx/httpx.hpp"

namespace tarvo::gui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The format is fixed before the text is set, because QLabel would otherwise guess and could
// render a text with tags as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QLabel* boldLabel(const QString& text) {
  QLabel* label = plainLabel(text);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

QCheckBox* checkBox(const char* key, bool checked) {
  auto* box = new QCheckBox(literalMnemonic(gui::tr(key)));
  box->setChecked(checked);
  return box;
}

// A drop-down of `labels` showing `current` (added when missing, so the
// widget always shows the label the form was built with).
QComboBox* dropDown(const std::vector<QString>& labels, const QString& current) {
  auto* box = new QComboBox;
  for (const QString& l : labels) box->addItem(l);
  // findText gives -1 on a miss. With three labels and an unknown `current`, the label is appended
  // and selected at index 4 - 1 = 3, so a stored value outside the offered choices is neither lost
  // nor replaced by the first one.
  int at = box->findText(current, Qt::MatchExactly);
  if (at < 0) {
    box->addItem(current);
    at = box->count() - 1;
  }
  box->setCurrentIndex(at);
  return box;
}

// Puts the widgets side by side, packed to the left by the stretch. Adding them to the layout
// makes `w` their parent, so they need none from the caller; the zero margins keep such a row in
// line with the form's single-widget rows.
QWidget* row(std::initializer_list<QWidget*> widgets) {
  auto* w = new QWidget;
  auto* layout = new QHBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* c : widgets) layout->addWidget(c);
  layout->addStretch(1);
  return w;
}

// Reads the label from the property buildForm set, not from the button's text, which went through
// literalMnemonic and may differ from it. Empty when no button is checked.
QString radioLabel(const QButtonGroup* group) {
  const QAbstractButton* b = group->checkedButton();
  return b ? b->property("tarvoLabel").toString() : QString();
}

}  // namespace

std::vector<QString> colorThemeLabels() {
  std::vector<QString> out;
  for (const std::string& l : Labels()) out.push_back(q(l));
  return out;
}
// The form holds a colour scheme by its key while the drop-down shows its label; this pair
// translates between them, on building the form and on reading it back.
QString colorThemeLabelForKey(std::string_view key) { return q(LabelForKey(key)); }
std::string colorThemeKeyForLabel(const QString& label) { return KeyForLabel(label.toStdString()); }

// Nothing returned means the agent can be sent. Refused are the codes below 0x20 except the tab,
// and 0x7f: a line feed (0x0a) fails, a space (0x20) passes, and so does anything above 0x7f. An
// empty agent passes too.
std::optional<Error> userAgentProblem(const QString& agent) {
  for (QChar c : agent) {
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != '\t') || u == 0x7f) {
      // No request header can carry it.
      return Error(gui::tr("korisnički agent ne sme da sadrži prelome redova ni druge kontrolne znakove").toStdString());
    }
  }
  return std::nullopt;
}

// ---- The swatch ----

colorSwatch::colorSwatch(QWidget* parent) : QWidget(parent) { setMinimumSize(80, 24); }

void colorSwatch::setColor(const QColor& c) {
  color_ = c;
  update();
}

// A pen of width 1 is centred on its path, hence the half-unit inset: at 80 x 24 the path runs
// from 0.5 to 79.5 across, and its stroke covers 0 to 80 without being clipped. The fill goes
// first so that the outline lies over its edge. The separator colour is asked for on each paint,
// not stored.
void colorSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);  // the 1-unit stroke inside the bounds
  QPainterPath path;
  path.addRoundedRect(r, 6, 6);
  p.fillPath(path, color_);
  p.setPen(QPen(themeColor(this, "separator"), 1));
  p.drawPath(path);
}

// ---- The dialog ----

settingsDialog::settingsDialog(windowDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
  setWindowTitle(gui::tr("Podešavanja"));
  setAttribute(Qt::WA_DeleteOnClose);
  // Both must be set before buildForm, which fills the drop-downs from options_ and the values
  // from opened_. opened_ is then left as it is: accept hands it to saveSettingsForm next to the
  // new values, as the state the user started from.
  options_ = settingsOptionsFor(dialogs.d.settings);
  opened_ = settingsFormFor(dialogs.d.settings);

  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->addWidget(buildForm());
  // The preview: only the swatch follows the drop-downs before Save.
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  column->addWidget(line);
  column->addWidget(boldLabel(gui::tr("Pregled")));
  QLabel* sample = boldLabel(gui::tr("Primer teksta u izabranoj veličini"));
  QPalette pal = sample->palette();
  pal.setColor(QPalette::WindowText, themeColor(sample, "primary"));  // high importance
  sample->setPalette(pal);
  column->addWidget(sample);
  swatch = new colorSwatch;
  column->addWidget(row({plainLabel(gui::tr("Boja")), swatch}));
  column->addStretch(1);

  auto* scroll = new QScrollArea;
  // The content follows the width of the view, so only its height scrolls and the horizontal bar
  // can stay off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumSize(540, 420);
  scroll->setWidget(box);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addWidget(scroll, 1);
  addConfirmButtons(this, layout, literalMnemonic(gui::tr("Sačuvaj")), literalMnemonic(gui::tr("Otkaži")));

  // buildForm connects its signals after the values are in place, so nothing has reported the
  // starting state yet; these two calls apply it once by hand. The resize comes last because it
  // measures the finished content.
  updateEnabled();
  updateSwatch();
  resize(openingSize(scroll, box));
}

QSize settingsDialog::openingSize(QScrollArea* scroll, QWidget* content) {
  // 560 x 500 at least, and as large as the dialog is with the scroll area
  // at its content's size, so every row shows on opening; never beyond the
  // screen, where the scroll area takes over.
  const QSize minimum = scroll->minimumSize();
  const QSize inner = content->sizeHint();
  // The minimum is raised only while sizeHint is asked, so that the dialog's margins and buttons
  // are counted around the full content. With a minimum of 540 x 420 and content of 600 x 700 it
  // is 600 x 700 for that moment; putting the old one back lets the user shrink the dialog again.
  scroll->setMinimumSize(minimum.expandedTo(inner));
  QSize want = sizeHint().expandedTo(QSize(560, 500));
  scroll->setMinimumSize(minimum);
  // The parent's screen is preferred, since the dialog itself has not been shown yet.
  if (const QScreen* s = parentWidget() != nullptr ? parentWidget()->screen() : screen()) {
    // The title bar is outside the dialog's own size, so its height is taken off first. With 1040
    // available and a bar of 30 the room is 1010: a wanted height of 1200 is cut to 1010 and the
    // width grows by the scroll bar, so that the bar does not cover the rows. 500 and 560 remain
    // the lower limits.
    const QSize room = s->availableGeometry().size() - QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight));
    if (want.height() > room.height()) {
      want.setHeight(std::max(room.height(), 500));
      want.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent);  // the bar now shows
    }
    want.setWidth(std::min(want.width(), std::max(room.width(), 560)));
  }
  return want;
}

// Builds the rows in the order they appear, each holding its value from opened_. The fields are
// made without a parent; the layouts give them one.
QWidget* settingsDialog::buildForm() {
  const settingsForm& f = opened_;
  auto* form = new QWidget;
  auto* layout = new QFormLayout(form);
  layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  auto add = [layout](const char* key, QWidget* field) { layout->addRow(plainLabel(gui::tr(key)), field); };

  retentionCheck = checkBox("Obriši vesti starije od", f.retentionDaysEnabled);
  retentionDays = dropDown(options_.retentionDays.labels, f.retentionDays);
  add("Brisanje po danima", row({retentionCheck, retentionDays}));

  // A button group is no widget, so no layout adopts it: the dialog is its parent. It makes the
  // two radio buttons exclusive and lets updateEnabled and form() reach them together.
  retentionBasis = new QButtonGroup(this);
  auto* basisRow = new QWidget;
  auto* basisLayout = new QHBoxLayout(basisRow);
  basisLayout->setContentsMargins(0, 0, 0, 0);
  for (const char* key : {"Datum dodavanja", "Datum objavljivanja"}) {
    const QString label = gui::tr(key);
    auto* radio = new QRadioButton(literalMnemonic(label));
    radio->setProperty("tarvoLabel", label);
    // The form keeps the basis as a translated label, so it is compared with the translated text,
    // not with `key`. If neither matches, no button is checked and form() reads an empty basis.
    radio->setChecked(label == f.retentionBasis);
    retentionBasis->addButton(radio);
    basisLayout->addWidget(radio);
  }
  basisLayout->addStretch(1);
  add("Datum za brisanje", basisRow);

  maxItemsCheck = checkBox("Zadrži najviše", f.maxItemsEnabled);
  maxItems = dropDown(options_.maxItems.labels, f.maxItems);
  add("Ograničenje po izvoru", row({maxItemsCheck, maxItems}));

  timeout = dropDown(options_.timeout.labels, f.timeout);
  add("Timeout izvora", timeout);
  parallelFeeds = dropDown(options_.parallelFeeds.labels, f.parallelFeeds);
  add("Paralelno osvežavanje", parallelFeeds);

  userAgent = new QLineEdit(f.userAgent);
  // Shown only while the field is empty; form() still reads an empty agent then, not the default.
  userAgent->setPlaceholderText(q(DefaultUserAgent));
  add("Korisnički agent", userAgent);

  theme = dropDown(themeLabels(), f.theme);
  add("Tema", theme);
  language = dropDown(languageLabels(), f.language);
  add("Jezik", language);
  // Here the form holds a key, not the shown label as for the other drop-downs, so it is converted
  // first.
  colorTheme = dropDown(colorThemeLabels(), colorThemeLabelForKey(f.colorTheme));
  add("Šema boja", colorTheme);
  fontSize = dropDown(options_.fontSize.labels, f.fontSize);
  add("Veličina fonta", fontSize);
  feedDensity = dropDown(feedDensityLabels(), f.feedDensity);
  add("Veličina liste vesti", feedDensity);
  scrollSpeed = dropDown(options_.scrollSpeed.labels, f.scrollSpeed);
  add("Brzina skrolovanja", scrollSpeed);

  loadImages = checkBox("Učitavaj slike u pregledu vesti", f.loadImages);
  add("Slike", loadImages);
  hideRead = checkBox("Ne prikazuj pročitane vesti", f.hideRead);
  add("Pročitane vesti", hideRead);
  disableScripts = checkBox("Onemogući JavaScript u pregledu sadržaja", f.disableScripts);
  add("Bezbednost", disableScripts);

  // Connected after the fields are filled: the swatch is created only after buildForm returns, and
  // an earlier index change would run updateSwatch without it.
  connect(retentionCheck, &QCheckBox::toggled, this, [this] { updateEnabled(); });
  connect(maxItemsCheck, &QCheckBox::toggled, this, [this] { updateEnabled(); });
  connect(theme, &QComboBox::currentIndexChanged, this, [this] { updateSwatch(); });
  connect(colorTheme, &QComboBox::currentIndexChanged, this, [this] { updateSwatch(); });
  return form;
}

// The age check box governs both the day count and the date it is counted from; the limit per
// source is independent of it. Disabled fields keep their values, and form() still reads them, so
// unticking a box does not lose the choice behind it.
void settingsDialog::updateEnabled() {
  const bool byAge = retentionCheck->isChecked();
  retentionDays->setEnabled(byAge);
  for (QAbstractButton* b : retentionBasis->buttons()) b->setEnabled(byAge);
  maxItems->setEnabled(maxItemsCheck->isChecked());
}

// Goes from the shown label to the key and from there to the scheme, whose dark primary colour is
// used for "Tamna" and the light one for any other theme choice. Only the swatch changes; nothing
// is saved.
void settingsDialog::updateSwatch() {
  const Schema scheme = colorThemeForKey(colorThemeKeyForLabel(colorTheme->currentText()));
  const Rgba c = (theme->currentText() == gui::tr("Tamna") ? scheme.Dark : scheme.Light).Primary;
  swatch->setColor(QColor(c.r, c.g, c.b, c.a));
}

// Reads the widgets back in the same terms settingsFormFor used to fill them: drop-downs as their
// shown labels, the colour scheme as a key. A setting added to buildForm has to be read here too,
// or its choice does not reach the save.
settingsForm settingsDialog::form() const {
  settingsForm f;
  f.retentionDaysEnabled = retentionCheck->isChecked();
  f.retentionDays = retentionDays->currentText();
  f.retentionBasis = radioLabel(retentionBasis);
  f.maxItemsEnabled = maxItemsCheck->isChecked();
  f.maxItems = maxItems->currentText();
  f.timeout = timeout->currentText();
  f.parallelFeeds = parallelFeeds->currentText();
  f.userAgent = userAgent->text();
  f.theme = theme->currentText();
  f.language = language->currentText();
  f.colorTheme = colorThemeKeyForLabel(colorTheme->currentText());
  f.fontSize = fontSize->currentText();
  f.feedDensity = feedDensity->currentText();
  f.scrollSpeed = scrollSpeed->currentText();
  f.loadImages = loadImages->isChecked();
  f.hideRead = hideRead->isChecked();
  f.disableScripts = disableScripts->isChecked();
  return f;
}

void settingsDialog::accept() {
  const settingsForm now = form();
  // A header no request can carry would make every later download fail:
  // refused here, with the form kept open and nothing written. Closing
  // first, as Save does before it writes, would throw away every choice
  // made in the form for one stray character in one entry.
  if (auto problem = userAgentProblem(now.userAgent)) {
    auto* box = new errorDialog(this, *problem);
    box->setWindowTitle(gui::tr("Greška pri čuvanju"));
    box->open();
    return;
  }
  // Written while the form is open: a failed write (shown over the window)
  // keeps every choice in it; only a stored one closes it.
  QPointer<settingsDialog> alive(this);
  if (!dialogs_.saveSettingsForm(options_, opened_, now)) return;
  if (alive) QDialog::accept();
}

// Keeps one settings dialog per windowDialogs: an open one is brought to the front with its
// unsaved choices. The owner is compared so that a dialog of another owner is left alone, and
// visibility because a closed dialog stays in the list until the event loop deletes it.
void windowDialogs::showSettings() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* open = qobject_cast<settingsDialog*>(top);
    if (open && &open->owner() == this && open->isVisible()) {
      open->raise();
      open->activateWindow();
      return;
    }
  }
  auto* dialog = new settingsDialog(*this, w.window);
  dialog->open();
}

// Returned without being shown, and without Qt::WA_DeleteOnClose, so closing it does not free it:
// the caller shows it and disposes of it, unless the parent does. The bar's empty range makes it a
// busy indicator, as no progress is known.
QDialog* themeLoadingDialog(QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(gui::tr("Šema boja"));
  dialog->setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  column->addWidget(bar);
  QLabel* text = plainLabel(gui::tr("Primenjujem šemu boja..."));
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(dialogSurface(content));
  dialog->resize(380, 170);
  return dialog;
}

}  // namespace tarvo::gui
