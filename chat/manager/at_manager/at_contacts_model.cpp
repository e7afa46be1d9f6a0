#include "manager/at_manager/at_contacts_model.h"

#include <algorithm>

AtSegment& AtBlock::addSegment(int start) {
  segments_.push_back({start, start + static_cast<int>(text_.size()) - 1, false});
  return segments_.back();
}

void AtBlock::moveRight(int position, int length) {
  for (AtSegment& s : segments_) {
    if (s.start < position && position <= s.end) {
      s.end += length;
      s.broken = true;
    } else if (position <= s.start) {
      s.start += length;
      s.end += length;
    }
  }
}

void AtBlock::moveLeft(int position, int length) {
  // The characters [position, position + length) went.
  const int gone = position + length;
  std::vector<AtSegment> kept;
  kept.reserve(segments_.size());
  for (AtSegment s : segments_) {
    if (gone <= s.start) {
      s.start -= length;
      s.end -= length;
    } else if (position > s.end) {
      // after the name: untouched
    } else if (position <= s.start && gone > s.end) {
      continue;  // the whole mention went
    } else {
      const int before = std::max(0, std::min(gone, s.start) - position);
      const int within = std::max(0, std::min(gone, s.end + 1) - std::max(position, s.start));
      s.broken = true;
      s.start -= before;
      s.end -= before + within;
    }
    kept.push_back(s);
  }
  segments_ = std::move(kept);
}

bool AtBlock::valid() const {
  return std::any_of(segments_.begin(), segments_.end(),
                     [](const AtSegment& s) { return !s.broken; });
}

void AtContactsModel::addAtMember(const QString& account, const QString& text, int start) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [&](const auto& b) { return b.first == account; });
  if (it == blocks_.end()) {
    blocks_.emplace_back(account, AtBlock(text));
    it = std::prev(blocks_.end());
  }
  it->second.addSegment(start);
}

void AtContactsModel::onInsertText(int start, const QString& text) {
  for (auto& [account, block] : blocks_)
    block.moveRight(start, static_cast<int>(text.size()));
  dropInvalid();
}

void AtContactsModel::onDeleteText(int position, int length) {
  for (auto& [account, block] : blocks_)
    block.moveLeft(position, length);
  dropInvalid();
}

AtSegment* AtContactsModel::findAtSegmentByEndPos(int position) {
  for (auto& [account, block] : blocks_) {
    for (AtSegment& s : block.segments()) {
      if (!s.broken && s.end + 1 == position)
        return &s;
    }
  }
  return nullptr;
}

std::vector<std::pair<QString, QString>> AtContactsModel::getAtBlocks() const {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& [account, block] : blocks_) {
    if (block.valid())
      out.emplace_back(account, block.text());
  }
  return out;
}

const AtBlock* AtContactsModel::block(const QString& account) const {
  for (const auto& [a, b] : blocks_) {
    if (a == account)
      return &b;
  }
  return nullptr;
}

void AtContactsModel::dropInvalid() {
  blocks_.erase(std::remove_if(blocks_.begin(), blocks_.end(),
                               [](const auto& b) { return !b.second.valid(); }),
                blocks_.end());
}
