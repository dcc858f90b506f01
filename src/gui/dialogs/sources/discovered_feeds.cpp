// The dialogs that offer the feeds found on a page.
#include <QButtonGroup>
#include <QLabel>
#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_urls.hpp"
#include "gui/dialogs/confirm_dialog.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/main_window.hpp"
#include "ingest/ingest.hpp"
#include "text/text.hpp"

namespace tarvo::gui {

void windowDialogs::showDiscoveredFeeds(std::vector<ingest::DiscoveredFeed> feeds, const std::string& folder,
                                  std::function<void()> completion) {
  if (feeds.empty()) return;
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);

  if (feeds.size() == 1) {
    column->addWidget(hintText(gui::tr("Pronađen je feed. Proverite URL i dodajte ga."), content));
    auto* form = new QFormLayout;
    auto* entry = new QLineEdit(QString::fromStdString(feeds.front().URL), content);
    form->addRow(QStringLiteral("URL"), entry);
    column->addLayout(form);
    QPointer<QLineEdit> entryRef = entry;
    openSavingDialog(w.window, gui::tr("Pronađen feed"), dialogSurface(content), gui::tr("Dodaj"), gui::tr("Otkaži"),
                     QSize(640, 240), [this, entryRef, folder, completion](const saveSettled& settled) {
                       const std::string url(text::TrimSpace(entryRef ? entryRef->text().toStdString() : ""));
                       if (!validSourceURL(url)) {
                         w.showError(gui::tr("Neispravan izvor"), Error(sourceURLRefusal(url).toStdString()));
                         return settled(false);
                       }
                       d.addSource(url, folder, completion, settled);
                     });
    return;
  }

  column->addWidget(hintText(gui::tr("Pronađeno je više feedova. Izaberite jedan ili dodajte sve."), content));
  auto* list = new QWidget;
  auto* options = new QVBoxLayout(list);
  auto* group = new QButtonGroup(list);
  for (std::size_t i = 0; i < feeds.size(); ++i) {
    const QString text = formatText(QStringLiteral("%d. %s"), static_cast<int64_t>(i + 1),
                                    discoveredFeedLabel(feeds[i].URL, feeds[i].Title));
    auto* option = new QRadioButton(literalMnemonic(text), list);
    group->addButton(option, static_cast<int>(i));
    options->addWidget(option);
    if (i == 0) option->setChecked(true);
  }
  options->addStretch(1);
  auto* scroll = new QScrollArea(content);
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumSize(700, 260);
  column->addWidget(scroll, 1);
  auto* all = new QCheckBox(gui::tr("Dodaj sve pronađene feedove"), content);
  column->addWidget(all);

  QPointer<QButtonGroup> groupRef = group;
  QPointer<QCheckBox> allRef = all;
  auto shared = std::make_shared<std::vector<ingest::DiscoveredFeed>>(std::move(feeds));
  openSavingDialog(w.window, gui::tr("Pronađeni feedovi"), dialogSurface(content), gui::tr("Dodaj"), gui::tr("Otkaži"),
                   QSize(760, 500), [this, groupRef, allRef, shared, folder, completion](const saveSettled& settled) {
                     if (allRef && allRef->isChecked()) {
                       std::vector<std::string> urls;
                       for (const auto& f : *shared) urls.push_back(f.URL);
                       d.addSourcesWithFolder(urls, folder, completion, settled);
                       return;
                     }
                     const int picked = groupRef ? groupRef->checkedId() : -1;
                     if (picked < 0 || static_cast<std::size_t>(picked) >= shared->size()) {
                       w.showError(gui::tr("Neispravan izvor"), Error(gui::tr("izaberite feed").toStdString()));
                       return settled(false);
                     }
                     d.addSource((*shared)[static_cast<std::size_t>(picked)].URL, folder, completion, settled);
                   });
}

}  // namespace tarvo::gui
