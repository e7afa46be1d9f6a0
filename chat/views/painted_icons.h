// Small pictures the views paint themselves instead of shipping as files:
// the search fields' magnifier and the avatar placeholder shown until a
// picture has loaded.
#pragma once

#include <QIcon>
#include <QPixmap>

class QPainter;
class QRect;

namespace painted_icons {

// The grey magnifier at the leading edge of every search field (16 x 16).
QIcon magnifier();

// A head and shoulders (three of them for a group) on a blue (group) or grey
// (person) ground, size x size; round, or a square with corners of 6.
QPixmap avatarPlaceholder(int size, bool group, bool round);

// The to-do flag of messages and conversation rows: a small pennant on its
// pole in the to-do orange, inside `r`.
void paintTodoFlag(QPainter* p, const QRect& r);

}  // namespace painted_icons
