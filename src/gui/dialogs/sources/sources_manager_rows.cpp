// The sources manager's rows: built from the private document, held by a
// flat list model and drawn by one delegate.
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <unordered_map>

#include "gui/app/desktop.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/sources/source_tree_model.hpp"
#include "gui/dialogs/sources/sources_manager.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/theme_rect.hpp"
#include "gui/window/sources/site_icons.hpp"

namespace tarvo::gui {

namespace {

constexpr int kPadding = 6;   // left and right of a row's box
constexpr int kIconGap = 6;   // after each icon
// Added once to the row height by rowHeight; since icons and text are centred vertically, it ends
// up split above and below them.
constexpr int kRowMargin = 10;

// Returns a theme colour name for themeColor, not a colour. Medium leaves the switch and shares
// the final return with any value outside the enum.
const char* importanceColour(rowImportance i) {
  switch (i) {
    case rowImportance::High:
      return "primary";
    case rowImportance::Low:
      return "placeholder";
    case rowImportance::Danger:
      return "error";
    case rowImportance::Medium:
      break;
  }
  return "foreground";
}

}  // namespace

std::vector<managerRow> buildManagerRows(const config::Document& doc, const std::map<int64_t, std::string>& feedErrors,
                                         int64_t selectedID) {
  std::vector<managerRow> rows;
  // Depth and folder keep their defaults, 0 and "", so a drop on this row means no folder. The
  // label is translated here, so a new language shows only after a rebuild.
  managerRow root;
  root.kind = managerRowKind::Root;
  root.label = gui::tr("Bez fascikle");
  rows.push_back(std::move(root));

  const sourceNodeMap nodes = buildSourceNodes(doc.Sources, doc.Folders, false);
  // The first source of each ID.
  std::unordered_map<int64_t, const config::Source*> byID;
  byID.reserve(doc.Sources.size());
  // The map points into doc.Sources, which holds for this call only; the rows copy what they need.
  // try_emplace leaves an existing entry alone, so of two sources with ID 7 the earlier one
  // supplies the row.
  for (const config::Source& s : doc.Sources) byID.try_emplace(s.ID, &s);

  const std::vector<sourceListEntry> entries = flattenSourceEntries(nodes, {});
  rows.reserve(entries.size() + 1);
  for (const sourceListEntry& e : entries) {
    const sourceNode& node = nodes.at(e.uid);
    managerRow row;
    row.depth = e.depth;
    if (node.isFolder) {
      row.kind = managerRowKind::Folder;
      row.folder = node.folder;
      row.label = QString::fromStdString(node.label) + QLatin1Char('/');
    } else {
      auto it = byID.find(node.feedID);
      // Skipped before the push, so a row's number can be lower than its entry's number.
      if (it == byID.end()) continue;
      const config::Source& s = *it->second;
      row.kind = managerRowKind::Source;
      row.sourceID = s.ID;
      row.folder = config::NormalizeFolder(s.Folder);
      row.label = QString::fromStdString(s.Name);
      // 0 stands for no selection, so a source whose ID is 0 is never marked.
      row.selected = selectedID != 0 && s.ID == selectedID;
      auto err = feedErrors.find(s.ID);
      // The view refers to the text inside feedErrors without copying it; a source with no entry
      // passes an empty view.
      row.style = sourceRowStyle(row.selected, s.IsEnabled(), err == feedErrors.end() ? std::string_view() : err->second);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int managerRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant managerRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows_.size())) return {};
  // Only the text goes through roles. The delegate reads kind, depth and style straight from
  // rows() by row number.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return rows_[static_cast<size_t>(index.row())].label;
  return {};
}

void managerRowModel::setRows(std::vector<managerRow> rows) {
  // The swap must stay between these two calls so that views drop their old indexes. A reference
  // into rows() taken earlier is no longer valid afterwards.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// Neither dialogs nor model is owned, so both must outlive the delegate's last paint.
managerRowDelegate::managerRowDelegate(windowDialogs& dialogs, const managerRowModel* model, QObject* parent)
    : QStyledItemDelegate(parent), dialogs_(dialogs), model_(model) {}

int managerRowDelegate::rowHeight(const QFontMetrics& fm) { return std::max(fm.height(), kSourceIconSide) + kRowMargin; }

QSize managerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // 200 is the fallback while the option carries no width yet.
  return {option.rect.width() > 0 ? option.rect.width() : 200, rowHeight(option.fontMetrics)};
}

void managerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto& rows = model_->rows();
  if (index.row() < 0 || index.row() >= static_cast<int>(rows.size())) return;
  const managerRow& row = rows[static_cast<size_t>(index.row())];
  const QWidget* w = option.widget;
  const qreal ratio = w ? w->devicePixelRatioF() : painter->device()->devicePixelRatioF();
  const QRect r = option.rect;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);

  if (row.selected) {
    QPainterPath path;
    const qreal radius = themeRadius();
    // Inset by one pixel on each side: a 200 by 30 row gets a 198 by 28 box, which keeps
    // neighbouring rows apart.
    path.addRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), radius, radius);
    painter->fillPath(path, themeColor(w, "selection"));
  }

  // x is a running left edge: each drawIcon call moves it right, and the label starts wherever it
  // stops.
  int x = r.left() + kPadding + managerRowIndent(row.depth);
  const int cy = r.top() + r.height() / 2;
  auto drawIcon = [&](const QPixmap& pm) {
    if (!pm.isNull()) {
      // Logical size, not pixels: a 32 by 8 pixmap at ratio 2 counts as 16 by 4 and is centred in
      // the square icon box.
      const QSize s = pm.deviceIndependentSize().toSize();
      painter->drawPixmap(x + (kSourceIconSide - s.width()) / 2, cy - s.height() / 2, pm);
    }
    // Advances even for a null pixmap, so labels at the same depth stay aligned.
    x += kSourceIconSide + kIconGap;
  };

  QFont font = option.font;
  rowImportance importance = rowImportance::Medium;
  switch (row.kind) {
    case managerRowKind::Root:
      font.setBold(true);
      font.setItalic(true);
      importance = rowImportance::Low;
      break;
    case managerRowKind::Folder:
      drawIcon(iconPixmap(folderIcon(), kSourceIconSide, ratio));
      font.setBold(true);
      break;
    case managerRowKind::Source:
      drawIcon(sourceIcon(dialogs_.d, row.sourceID, ratio));
      if (row.style.disabledIcon) drawIcon(iconPixmap(currentTheme()->Icon("visibilityOff"), kSourceIconSide, ratio));
      if (row.style.errorIcon) drawIcon(iconPixmap(currentTheme()->Icon("error"), kSourceIconSide, ratio));
      font.setBold(row.style.bold);
      importance = row.style.importance;
      break;
  }
  painter->setFont(font);
  // A selected row's text sits on the selection tint.
  painter->setPen(themeColor(w, row.selected && importance == rowImportance::High ? "primaryOnSelection"
                                                                                   : importanceColour(importance)));
  // Deep indents or a narrow list could make the width negative, hence the floor of 0. With right
  // at 199 and x at 50 the label gets 143 pixels.
  const QRect textRect(x, r.top(), std::max(0, r.right() - kPadding - x), r.height());
  // Measured with the row's own font, because bold text is wider than option.font would suggest.
  const QString text = QFontMetrics(font).elidedText(row.label, Qt::ElideRight, textRect.width());
  // drawText of a plain string: no markup is ever read from a name.
  painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
  painter->restore();
}

}  // namespace tarvo::gui
