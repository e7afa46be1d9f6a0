// Where the mentions of a composer's text stand: per mentioned account, the
// mention text and every place it is written, in UTF-16 positions of the
// composer's plain text.
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <vector>

struct AtSegment {
  int start = 0;  // the "@"
  int end = 0;    // the last character of the name (the space after it is not part)
  bool broken = false;
};

class AtBlock {
 public:
  explicit AtBlock(QString text) : text_(std::move(text)) {}

  // The mention text without "@": the member's name and one space.
  const QString& text() const { return text_; }
  std::vector<AtSegment>& segments() { return segments_; }
  const std::vector<AtSegment>& segments() const { return segments_; }

  AtSegment& addSegment(int start);
  // Text of `length` went in at `position`.
  void moveRight(int position, int length);
  // The `length` characters from `position` on went.
  void moveLeft(int position, int length);
  // At least one segment that is not broken.
  bool valid() const;

 private:
  QString text_;
  std::vector<AtSegment> segments_;
};

class AtContactsModel {
 public:
  void addAtMember(const QString& account, const QString& text, int start);
  void onInsertText(int start, const QString& text);
  void onDeleteText(int position, int length);
  // The first intact segment whose end + 1 is `position`, over the blocks in
  // insertion order.
  AtSegment* findAtSegmentByEndPos(int position);
  // account -> mention text, for the valid blocks, in insertion order.
  std::vector<std::pair<QString, QString>> getAtBlocks() const;
  void reset() { blocks_.clear(); }

  bool empty() const { return blocks_.empty(); }
  const AtBlock* block(const QString& account) const;

 private:
  void dropInvalid();

  // In insertion order.
  std::vector<std::pair<QString, AtBlock>> blocks_;
};
