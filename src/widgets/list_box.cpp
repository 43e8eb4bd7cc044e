/*
 * Keeps a list box's strings in a flat model and shows them in a list view whose rows all take one
 * height and one width, read by reference from the box's fields. The horizontal scroll range and
 * bar come from the extent set by the program, not from the items. Drags onto the box go to the
 * program's handlers, and drags from other programs go to the URI-list handler. A counter of the
 * user's mouse and key events in progress decides whether a selection change emits Click.
 */
#include "widgets/list_box.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "terminal/application.h"

namespace kw {

// ---- StringListModel ----

int StringListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant StringListModel::data(const QModelIndex& index, int role) const {
  // Out-of-range rows and every role but display give an empty value.
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(items_[static_cast<std::size_t>(index.row())]);
  return {};
}

Qt::ItemFlags StringListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList StringListModel::mimeTypes() const { return {QStringLiteral("text/plain")}; }

QMimeData* StringListModel::mimeData(const QModelIndexList& indexes) const {
  // Indexes arrive in the order they were selected; sorting by row puts the names in list order,
  // so rows 3 then 1 give "row1\nrow3".
  QModelIndexList sorted = indexes;
  std::sort(sorted.begin(), sorted.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList names;
  for (const QModelIndex& index : sorted) names << data(index, Qt::DisplayRole).toString();
  auto* mime = new QMimeData;
  mime->setText(names.join(QLatin1Char('\n')));
  return mime;
}

void StringListModel::Append(std::string item) {
  const int row = rowCount();
  // The begin/end pair tells the view which row appeared, so it keeps its selection and scroll
  // position.
  beginInsertRows(QModelIndex(), row, row);
  items_.push_back(std::move(item));
  endInsertRows();
}

void StringListModel::Remove(int row) {
  // A row out of range is ignored.
  if (row < 0 || row >= rowCount()) return;
  beginRemoveRows(QModelIndex(), row, row);
  items_.erase(items_.begin() + row);
  endRemoveRows();
}

void StringListModel::Reset(std::vector<std::string> items) {
  // A reset drops the view's selection, which is why FileListBox::Update saves the selected names
  // first.
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

// ---- ListBox ----

namespace {

// Every item is a row of the box's item height across the box's horizontal
// extent (the view widens it to the client width when that is more), so that
// all rows have one size: laying out a long list then measures no text.
class FixedRowDelegate final : public QStyledItemDelegate {
 public:
  // Keeps references to the box's itemHeight_ and extent_, so a change to either only needs a
  // relayout; the box owns the delegate and outlives it.
  FixedRowDelegate(const int& height, const int& width, QObject* parent)
      : QStyledItemDelegate(parent), height_(height), width_(width) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(width_, height_); }

 private:
  const int& height_;
  const int& width_;
};

}  // namespace

ListBox::ListBox(QWidget* parent) : QListView(parent), model_(new StringListModel(this)) {
  setModel(model_);
  setItemDelegate(new FixedRowDelegate(itemHeight_, extent_, this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideNone);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  // Program changes emit selectionChanged too; only those made inside a UserInput scope (count
  // above zero) become Click.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (userInput_ > 0) emit Click();
  });
}

int ListBox::Count() const { return model_->rowCount(); }

// at() throws for an index out of range.
const std::string& ListBox::Item(int i) const { return model_->items().at(static_cast<std::size_t>(i)); }

const std::vector<std::string>& ListBox::Items() const { return model_->items(); }

void ListBox::Add(std::string item) { model_->Append(std::move(item)); }

void ListBox::Delete(int i) { model_->Remove(i); }

void ListBox::Clear() { model_->Reset({}); }

void ListBox::SetItems(std::vector<std::string> items) { model_->Reset(std::move(items)); }

// An out-of-range index is invalid and reads as not selected.
bool ListBox::Selected(int i) const { return selectionModel()->isSelected(model_->index(i)); }

void ListBox::SetSelected(int i, bool selected) {
  selectionModel()->select(model_->index(i), selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

int ListBox::SelCount() const { return static_cast<int>(selectionModel()->selectedRows().size()); }

void ListBox::SetItemHeight(int pixels) {
  itemHeight_ = pixels;
  // The delegate reads the new height on the next layout.
  scheduleDelayedItemsLayout();
}

int ListBox::TextWidth(const std::string& text) const {
  return QFontMetrics(font()).horizontalAdvance(QString::fromStdString(text));
}

void ListBox::SetHorizontalExtent(int pixels) {
  // A negative extent counts as 0.
  const int extent = std::max(0, pixels);
  if (extent != extent_) {
    extent_ = extent;
    scheduleDelayedItemsLayout();  // the rows take the new width
  }
  // Runs even when the extent is unchanged, since the client width may have changed.
  ApplyExtent();
}

void ListBox::updateGeometries() {
  // The base sets the range from the items' widths; ApplyExtent then overrides it.
  QListView::updateGeometries();
  ApplyExtent();
}

void ListBox::ApplyExtent() {
  // The sideways range is the extent alone, whatever the items' widths.
  QScrollBar* bar = horizontalScrollBar();
  const int client = viewport()->width();
  bar->setPageStep(std::max(1, client));
  bar->setSingleStep(std::max(1, QFontMetrics(font()).averageCharWidth()));
  // Extent 300 and client 200 give range 0..100 with the bar on; extent 150 gives range 0 with the
  // bar off.
  bar->setRange(0, std::max(0, extent_ - client));
  // The bar is there exactly when the extent exceeds the client width; the
  // item view would otherwise show it for any item wider than the box.
  const Qt::ScrollBarPolicy policy = extent_ > client ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  if (horizontalScrollBarPolicy() != policy) setHorizontalScrollBarPolicy(policy);
}

bool ListBox::AcceptsDropFrom(QObject* source) {
  bool accepted = false;
  // With no handler the drag is refused.
  if (OnDragOver) Guard([&] { accepted = OnDragOver(source); });
  return accepted;
}

void ListBox::DropFrom(QObject* source) {
  if (OnDragDrop) Guard([&] { OnDragDrop(source); });
}

namespace {

const char* const kUriList = "text/uri-list";

}  // namespace

bool ListBox::AcceptsUriList(QObject* source, const QMimeData* data) const {
  // Only a drag with no source in this process, offering the format, and with a handler set.
  return source == nullptr && OnUriListDrop && data != nullptr && data->hasFormat(QString::fromLatin1(kUriList));
}

namespace {

// Another program's files are only named, never moved: a move accepted here
// would let the program they came from delete them.
template <class DragEvent>
void AcceptAsCopy(DragEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

}  // namespace

void ListBox::dragEnterEvent(QDragEnterEvent* event) {
  // A drag from this program takes the action it proposes; another program's URI list is forced to
  // a copy; anything else is refused.
  if (AcceptsDropFrom(event->source())) event->acceptProposedAction();
  else if (AcceptsUriList(event->source(), event->mimeData())) AcceptAsCopy(event);
  else event->ignore();
}

void ListBox::dragMoveEvent(QDragMoveEvent* event) {
  if (AcceptsDropFrom(event->source())) event->acceptProposedAction();
  else if (AcceptsUriList(event->source(), event->mimeData())) AcceptAsCopy(event);
  else event->ignore();
}

// No drop indicator is shown, so leaving has nothing to undo.
void ListBox::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void ListBox::dropEvent(QDropEvent* event) {
  QObject* source = event->source();
  // The handler is asked again at the drop, since its answer may depend on state changed since the
  // last move.
  if (AcceptsDropFrom(source)) {
    event->acceptProposedAction();
    DropFrom(source);
    return;
  }
  if (AcceptsUriList(source, event->mimeData())) {
    AcceptAsCopy(event);
    // The raw bytes go to the handler unparsed.
    const QByteArray list = event->mimeData()->data(QString::fromLatin1(kUriList));
    Guard([&] { OnUriListDrop(list.toStdString()); });
    return;
  }
  event->ignore();
}

void ListBox::mousePressEvent(QMouseEvent* event) {
  // Raises the counter while the base handler runs, so the selection changes it makes emit Click;
  // the destructor lowers it even when the handler throws.
  UserInput input(*this);
  QListView::mousePressEvent(event);
}

void ListBox::mouseMoveEvent(QMouseEvent* event) {
  UserInput input(*this);
  QListView::mouseMoveEvent(event);
}

void ListBox::mouseReleaseEvent(QMouseEvent* event) {
  UserInput input(*this);
  QListView::mouseReleaseEvent(event);
}

void ListBox::keyPressEvent(QKeyEvent* event) {
  UserInput input(*this);
  QListView::keyPressEvent(event);
}

}  // namespace kw
