// The news pane's cards: a new card, its binding to an item, its site icon
// and its selected look.
#include "gui/window/news/news_pane.hpp"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/news/news_query.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/layout.hpp"

#include "gui/window/news/news_card.hpp"

namespace tarvo::gui {

namespace {

// The read-later box. Fusion outlines an unticked box in a shade darker
// than the window, which vanishes on a dark card: the outline is drawn again
// in the theme's "placeholder" colour (readable on every theme's
// backgrounds), and the hovered box gets the theme's "hover" fill.
//
// Every box in one state looks the same: it is drawn once per state, size,
// pixel ratio, style, palette and colours, and copied from the pixmap cache.
class flagBox final : public QCheckBox {
 public:
  flagBox() { setAttribute(Qt::WA_Hover); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const bool hovered = (opt.state & QStyle::State_MouseOver) && isEnabled();
    const QColor hover = hovered ? themeColor(this, "hover") : QColor();
    const QColor outline = themeColor(this, "placeholder");
    const qreal ratio = devicePixelRatioF();
    const QString key = QStringLiteral("tarvo-flag:%1:%2x%3@%4:%5:%6:%7:%8")
                            .arg(static_cast<uint>(opt.state))
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(reinterpret_cast<quintptr>(style()))
                            .arg(palette().cacheKey())
                            .arg(hover.rgba())
                            .arg(outline.rgba());
    QPixmap drawn;
    if (!QPixmapCache::find(key, &drawn)) {
      drawn = QPixmap(size() * ratio);
      drawn.setDevicePixelRatio(ratio);
      drawn.fill(Qt::transparent);
      QPainter p(&drawn);
      const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
      if (hovered) p.fillRect(box, hover);
      style()->drawControl(QStyle::CE_CheckBox, &opt, &p, this);
      p.setRenderHint(QPainter::Antialiasing, true);
      p.translate(0.5, 0.5);  // a crisp 1-pixel line, as Fusion draws its own
      p.setPen(QPen(outline, 1));
      p.setBrush(Qt::NoBrush);
      p.drawRect(box.adjusted(0, 0, -1, -1));
      p.end();
      QPixmapCache::insert(key, drawn);
    }
    QPainter(this).drawPixmap(0, 0, drawn);
  }
};

// A row shows one line, and no row is wide enough for this many code
// points: a stored title of megabytes (ingest bounds none) is converted only
// this far on each bind, the cut marked by "…" as the label would mark it.
constexpr std::size_t kRowTextCodePoints = 4096;

QString rowText(const std::string& s) {
  std::size_t at = 0;
  for (std::size_t n = 0; at < s.size() && n < kRowTextCodePoints; ++n) {
    const auto c = static_cast<unsigned char>(s[at]);
    at += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  }
  if (at >= s.size()) return QString::fromStdString(s);
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(at)) + QChar(0x2026);
}

// Right clicks inside a card reach the card.
void deferContextMenus(QWidget* root) {
  for (QWidget* child : root->findChildren<QWidget*>()) child->setContextMenuPolicy(Qt::NoContextMenu);
}

}  // namespace

newsCard* newsPane::newNewsCard() {
  const feedDensityMetrics m = feedMetricsFor(d.settings.feedDensity);
  const int icon = static_cast<int>(m.iconSize);
  auto* card = new newsCard;
  const auto theme = currentTheme();
  auto frozen = [this] { return w.sidebarState.sidebarDragging; };

  card->flag = new flagBox;
  card->flag->setFocusPolicy(Qt::NoFocus);
  QWidget* flagCell = centred(card->flag);
  useListControlTheme(flagCell);
  QPointer<newsCard> weak(card);
  // Only a click writes: toggled would fire on every binding too.
  QObject::connect(card->flag, &QCheckBox::clicked, card, [weak](bool checked) {
    if (weak && weak->onFlag) weak->onFlag(checked);
  });

  card->readIcon = new iconImage(theme->Icon("confirm"), icon);
  // Hidden for unread items but still sized: the list takes one row height
  // from a bound card, which must not depend on that card's item.
  QSizePolicy keep = card->readIcon->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  card->readIcon->setSizePolicy(keep);
  card->readIcon->hide();
  QWidget* readCell = centred(card->readIcon);
  readCell->setAttribute(Qt::WA_TransparentForMouseEvents);

  card->title = new sourceLabel(frozen);
  card->source = new sourceLabel(frozen);
  card->date = new sourceLabel(frozen);
  // The row's layout gives each its width: binding a new item is a new cut, not a new layout.
  for (sourceLabel* l : {card->title, card->source, card->date}) {
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->setHintFollowsText(false);
  }

  card->sourceIcon = new iconImage(theme->Icon("document"), 16);
  auto* sourceCell = new QWidget;
  sourceCell->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* sourceLayout = new QHBoxLayout(sourceCell);
  sourceLayout->setContentsMargins(0, 0, 0, 0);
  sourceLayout->setSpacing(4);
  sourceLayout->addWidget(card->sourceIcon, 0, Qt::AlignVCenter);
  sourceLayout->addWidget(card->source, 1);

  auto* row = new QWidget;
  auto* cells = new newsTableLayout(d.settings.feedDensity, row);
  for (QWidget* w : {flagCell, readCell, static_cast<QWidget*>(card->title), sourceCell, static_cast<QWidget*>(card->date)}) {
    cells->addWidget(w);
  }

  card->background = newThemeRect("inputBackground", card);
  card->background->corner = std::min(m.cardCorner, themeRadius());
  card->background->strokeName = "separator";
  card->background->strokeWidth = 1;
  card->background->lower();

  auto* outer = new QVBoxLayout(card);
  const int pad = static_cast<int>(m.cardPadding);
  outer->setContentsMargins(pad, pad, pad, pad);
  outer->setSpacing(0);
  outer->addWidget(row);
  card->content = row;
  deferContextMenus(card);

  card->onSecondary = [this, weak](const pointerEvent& e) {
    if (weak) w.dialogs->showContextMenu(w.dialogs->newsMenu(weak->itemID), e.global);
  };
  return card;
}

void newsPane::updateNewsCard(newsCard* card, const database::FeedItem& item) {
  if (card == nullptr) return;
  // 1. The old item's entry goes only while it still names this card: after
  // a removal shifted the rows, another card may hold it by now.
  if (card->itemID != 0 && card->itemID != item.ID) {
    auto old = ui.visibleCards.find(card->itemID);
    if (old != ui.visibleCards.end() && old->second == card) ui.visibleCards.erase(old);
  }
  card->itemID = item.ID;
  ui.visibleCards[item.ID] = card;

  // 2. The box's callback goes, the box is set, and only then the callback
  // is set again: binding never writes the read-later state.
  card->onFlag = nullptr;
  {
    const QSignalBlocker block(card->flag);
    card->flag->setChecked(item.Flagged);
  }
  const int64_t flagID = item.ID;
  card->onFlag = [this, flagID](bool flagged) { d.setItemFlagged(flagID, flagged); };

  card->setReadIcon(item.Read);
  card->title->SetContent(rowText(item.Title), true, "foreground");
  card->source->SetContent(rowText(item.FeedTitle), false, "foreground");
  card->date->SetContent(prettyDate(item.PublishedAt), false, "foreground");

  card->feedID = item.FeedID;
  setNewsCardIcon(card, item.FeedID);

  const int64_t id = item.ID;
  QPointer<newsCard> weak(card);
  card->onTap = [this, id, weak] { handleNewsTap(id, weak.data()); };
  card->onHover = [this, id, link = item.Link] { w.refresh.showHoveredLink(id, link); };
  card->onHoverOut = [this, id] { w.refresh.clearHoveredLink(id); };
  card->onKey = [this](QKeyEvent* e) { handleNewsKey(e); };

  setNewsCardSelected(card, id == state.selectedItemID);
}

void newsPane::setNewsCardIcon(newsCard* card, int64_t feedID) {
  if (card == nullptr || card->sourceIcon == nullptr) return;
  const uint64_t version = d.faviconVersion.load();
  if (card->iconFeedID == feedID && card->iconVersion == version) return;
  card->iconFeedID = feedID;
  card->iconVersion = version;
  card->sourceIcon->setIcon(faviconFallback(feedID));
}

void newsPane::setNewsCardSelected(newsCard* card, bool selected) {
  if (card == nullptr || card->background == nullptr || card->selected == selected) return;
  card->selected = selected;
  card->background->strokeName = selected ? "primary" : "separator";
  card->background->strokeWidth = selected ? 2 : 1;
  card->background->redraw();
}

}  // namespace tarvo::gui
