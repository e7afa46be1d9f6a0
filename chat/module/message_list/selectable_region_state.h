// The selection region of one text bubble as the desktop home keeps it for its
// select-all key: it reaches its bubble while the list still shows it and does
// nothing once the bubble or the list has gone.
#pragma once

#include <QString>

#include <functional>
#include <utility>

class BelmoSelectableRegionState {
 public:
  using SelectAll = std::function<void(const QString& msgid)>;
  BelmoSelectableRegionState(QString msgid, SelectAll selectAll)
      : msgid_(std::move(msgid)), selectAll_(std::move(selectAll)) {}

  const QString& msgid() const { return msgid_; }
  void selectAll() const {
    if (selectAll_)
      selectAll_(msgid_);
  }

 private:
  QString msgid_;
  SelectAll selectAll_;
};
