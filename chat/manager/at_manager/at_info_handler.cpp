#include "manager/at_manager/at_info_handler.h"

#include "utils/log.h"

#include <algorithm>
#include <cstdlib>

void AtInfoHandler::textChanged(AtTextSelection selection,
                                const QString& newText,
                                const QString& oldText) {
  const int selStart = std::clamp(selection.start, 0, static_cast<int>(newText.size()));
  const int selEnd = std::clamp(selection.end, 0, static_cast<int>(newText.size()));
  const QString before = newText.left(selStart);
  const int afterLength = static_cast<int>(newText.size()) - selEnd;
  const QString head = oldText.left(std::max(static_cast<int>(oldText.size()) - afterLength, 0));
  int start = 0;
  const int common = static_cast<int>(std::min(before.size(), head.size()));
  while (start < common && before[start] == head[start])
    ++start;
  const int count = std::abs(static_cast<int>(newText.size()) - static_cast<int>(oldText.size()));
  afterTextChanged(newText, start, count, newText.size() < oldText.size(), selEnd);
}

void AtInfoHandler::afterTextChanged(const QString& newText,
                                     int start,
                                     int count,
                                     bool deletion,
                                     int selectionEnd) {
  cursorPosition_ = deletion ? start : start + count;
  if ((!deletion && atPosition_ >= cursorPosition_ - 1) ||
      (deletion && atPosition_ == cursorPosition_)) {
    if (stopList_)
      stopList_();
  }
  if (ignore_)
    return;
  if (deletion) {
    const int p = cursorPosition_;
    cursorPosition_ = selectionEnd;
    if (!deleteSegment(p, count))
      contacts_.onDeleteText(p, count);
    return;
  }
  if (count > 0 && newText.size() >= start + count) {
    const QString inserted = newText.mid(start, count);
    if (inserted == QStringLiteral("@"))
      startAtList(groupId_, start);
    contacts_.onInsertText(start, inserted);
  }
}

void AtInfoHandler::startAtList(const QString& groupId, int position) {
  if (!startList_)
    return;
  atPosition_ = position;
  startList_(groupId, position);
}

bool AtInfoHandler::deleteSegment(int position, int count) {
  if (count != 1)
    return false;
  const AtSegment* segment = contacts_.findAtSegmentByEndPos(position);
  if (!segment)
    return false;
  const int s = segment->start;
  if (deleteText_) {
    ignore_ = true;
    deleteText_(s, position - s);
    ignore_ = false;
  }
  // The model has not seen the deleted space at `position` either: the
  // mention and that space went together.
  contacts_.onDeleteText(s, position + 1 - s);
  return true;
}

void AtInfoHandler::insertAitMemberInner(const QString& account,
                                         const QString& name,
                                         int start,
                                         int end,
                                         bool withAt) {
  const QString text = name + QLatin1Char(' ');
  const QString inserted = withAt ? QLatin1Char('@') + text : text;
  if (insertText_) {
    // The composer reports the change it makes here; the model takes the
    // replacement below, once.
    ignore_ = true;
    insertText_(inserted, start, end, static_cast<int>(inserted.size()));
    ignore_ = false;
  }
  if (end > start)
    contacts_.onDeleteText(start, end - start);
  contacts_.onInsertText(start, inserted);
  contacts_.addAtMember(account, text, withAt ? start : start - 1);
}

void AtInfoHandler::onActivityResult(const QString& account, const QString& name) {
  insertAitMemberInner(account, name, atPosition_ + 1, cursorPosition_, false);
}

std::vector<std::pair<QString, QString>> AtInfoHandler::getAtBlocks() const {
  auto blocks = contacts_.getAtBlocks();
  for (const auto& [account, text] : blocks)
    Log::f(QStringLiteral("atmanager block :  account = ") + account + QStringLiteral("  text = ") +
           text);
  return blocks;
}

void AtInfoHandler::reset() {
  contacts_.reset();
  ignore_ = false;
  cursorPosition_ = 0;
  atPosition_ = -1;
}
