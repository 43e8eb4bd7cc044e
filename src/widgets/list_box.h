#pragma once
// A list box of strings with extended multiple selection, a settable
// horizontal extent and drag-over / drop hooks. The items live in a model,
// not in one object per item, so that long lists stay cheap.

#include <QAbstractListModel>
#include <QListView>
#include <QMimeData>
#include <functional>
#include <string>
#include <vector>

namespace kw {

class StringListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

  const std::vector<std::string>& items() const { return items_; }
  void Append(std::string item);
  void Remove(int row);
  void Reset(std::vector<std::string> items);

 private:
  std::vector<std::string> items_;
};

class ListBox : public QListView {
  Q_OBJECT
 public:
  explicit ListBox(QWidget* parent = nullptr);

  int Count() const;
  // Item i, 0 <= i < Count().
  const std::string& Item(int i) const;
  const std::vector<std::string>& Items() const;
  void Add(std::string item);
  void Delete(int i);
  void Clear();
  // Replaces all items at once.
  void SetItems(std::vector<std::string> items);

  bool Selected(int i) const;
  void SetSelected(int i, bool selected);
  int SelCount() const;

  void SetItemHeight(int pixels);
  int ItemHeight() const { return itemHeight_; }

  // The width in pixels of text drawn in this box's font.
  int TextWidth(const std::string& text) const;

  // The width over which the box scrolls sideways (LB_SETHORIZONTALEXTENT):
  // a horizontal scroll bar appears when it exceeds the client width; 0 (the
  // start) means no sideways scrolling.
  void SetHorizontalExtent(int pixels);
  int HorizontalExtent() const { return extent_; }

  // Dragging onto the box. OnDragOver gets the drag's source and says whether
  // a drop is accepted (no handler: refused); OnDragDrop runs on the drop.
  // Both run under the default error handler.
  std::function<bool(QObject* source)> OnDragOver;
  std::function<void(QObject* source)> OnDragDrop;
  bool AcceptsDropFrom(QObject* source);
  void DropFrom(QObject* source);
  // A drag from another program (no source in this one) that offers
  // text/uri-list: with a handler it is accepted, and the handler gets the
  // list as it came. Also runs under the default error handler.
  std::function<void(const std::string& uriList)> OnUriListDrop;
  bool AcceptsUriList(QObject* source, const QMimeData* data) const;

 signals:
  // The user changed the selection with the mouse or the keyboard.
  void Click();

 protected:
  void updateGeometries() override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

  // Counts the user's input events in progress, so that a selection change
  // can be told apart from one made by the program.
  struct UserInput {
    explicit UserInput(ListBox& box) : box_(box) { ++box_.userInput_; }
    ~UserInput() { --box_.userInput_; }
    ListBox& box_;
  };

  StringListModel* model_;

 private:
  void ApplyExtent();
  int itemHeight_ = 13;
  int extent_ = 0;
  int userInput_ = 0;
};

}  // namespace kw
