// The casting toolbar's drop-down list of receivers (one 40-point row each, the first receiver
// at the top, a separator between rows; it grows and shrinks at the bottom and keeps its top
// edge), its row, and the notice that another room was added.
#pragma once

#include <QList>
#include <QWidget>
#include <vector>

#include "app/screen_panel.h"
#include "mvc/sender/casting_delegate_impl.h"

class QLabel;

namespace lumora::app {

class DKWHoverLabel;

class MemberTableViewCellViewCloud : public QWidget {
  Q_OBJECT

 public:
  explicit MemberTableViewCellViewCloud(QWidget* parent = nullptr);
  // The name and its hover tip, so a name cut short shows whole when the pointer rests.
  void setString(const QString& name);
  QLabel* memberImageView() const { return icon_; }
  DKWHoverLabel* memberLabel() const { return label_; }

 private:
  QLabel* icon_;
  DKWHoverLabel* label_;
};

class AddCloudToolBarView : public ScreenPanel {
  Q_OBJECT

 public:
  using Receivers = std::vector<controller::sender::DKWUser>;
  // `frame`: bottom-left on the main screen.
  explicit AddCloudToolBarView(const QRectF& frame, QWidget* parent = nullptr);
  void setReceiverArray(const Receivers& receivers) { receivers_ = receivers; }
  const Receivers& receiverArray() const { return receivers_; }
  void reloadData();
  const QList<MemberTableViewCellViewCloud*>& currentViewArray() const { return rows_; }
  const QList<QLabel*>& currentLineImageArray() const { return lines_; }
  // A row's or separator's frame inside the list (bottom left).
  QRectF partFrame(QWidget* child) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MemberTableViewCellViewCloud* makeRow();
  void placeChild(QWidget* child, const QRectF& frame);

  Receivers receivers_;
  QList<MemberTableViewCellViewCloud*> rows_;
  QList<QLabel*> lines_;
};

class AddSuccessView : public ScreenPanel {
  Q_OBJECT

 public:
  explicit AddSuccessView(QWidget* parent = nullptr);
  QLabel* networkImageView() const { return icon_; }
  QLabel* successStringLabel() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* icon_;
  QLabel* text_;
};

}  // namespace lumora::app
