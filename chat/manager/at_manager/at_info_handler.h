// The @-mention bookkeeping of one group conversation's composer: follows
// every change of the composer's text, moves the mentions with it, marks a
// mention broken when its text changes and deletes a whole mention when the
// character right after it is deleted.
#pragma once

#include "manager/at_manager/at_contacts_model.h"

#include <QString>

#include <functional>
#include <map>

struct AtTextSelection {
  int start = 0;
  int end = 0;
};

class AtInfoHandler {
 public:
  // (text, start, end, length): replaces the composer's text from start to end.
  using InsertText = std::function<void(const QString&, int, int, int)>;
  // (start, length): removes length characters at start.
  using DeleteText = std::function<void(int, int)>;
  // (group id, position): shows the member picker.
  using StartList = std::function<void(const QString&, int)>;
  using StopList = std::function<void()>;

  explicit AtInfoHandler(QString groupId) : groupId_(std::move(groupId)) {}

  const QString& groupId() const { return groupId_; }
  void setInsertText(InsertText f) { insertText_ = std::move(f); }
  void setDeleteText(DeleteText f) { deleteText_ = std::move(f); }
  void setStartList(StartList f) { startList_ = std::move(f); }
  void setStopList(StopList f) { stopList_ = std::move(f); }

  // After every change of the composer's text, with the selection after it.
  void textChanged(AtTextSelection selection, const QString& newText, const QString& oldText);
  void afterTextChanged(const QString& newText,
                        int start,
                        int count,
                        bool deletion,
                        int selectionEnd);
  void startAtList(const QString& groupId, int position);
  // True when it removed a whole mention.
  bool deleteSegment(int position, int count);
  // Puts "@name " (or "name " after an "@" already typed) in place of the
  // text from start to end.
  void insertAitMemberInner(const QString& account,
                            const QString& name,
                            int start,
                            int end,
                            bool withAt);
  // The member picker's choice replaces what was typed after the "@".
  void onActivityResult(const QString& account, const QString& name);
  // account -> mention text of the intact mentions, in the order they came.
  std::vector<std::pair<QString, QString>> getAtBlocks() const;
  void reset();

  int cursorPosition() const { return cursorPosition_; }
  int atPosition() const { return atPosition_; }
  const AtContactsModel& contacts() const { return contacts_; }

 private:
  AtContactsModel contacts_;
  int cursorPosition_ = 0;
  int atPosition_ = -1;
  bool ignore_ = false;
  QString groupId_;
  InsertText insertText_;
  DeleteText deleteText_;
  StartList startList_;
  StopList stopList_ = [] {};
};
