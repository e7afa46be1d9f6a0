// Opening a person's card in a window of its own: one card window per person,
// created while the main window's content is veiled.
#pragma once

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QString>

#include <cstdint>

#include <functional>
#include <optional>

namespace user_card_window {

// The card window's frame for the work area of the main window's screen;
// the area is absent when the shell reports no screen.
using FrameRule = std::function<QRectF(std::optional<QRectF> workArea)>;

// 400 x 600 centred in the work area; the zero rectangle without one.
QRectF centred(std::optional<QRectF> workArea);
// A card window's frame: 400 x 700 for a group, 400 x 600 for a person,
// centred in the work area; the zero rectangle without one.
QRectF cardFrame(std::optional<QRectF> workArea, bool group);

// Under the veil: closes the window recorded under "UserCardInfoWindow-" +
// `jid`, records that handle again and creates the card window of `jid` with
// the frame that `frame` gives.
QCoro::Task<void> open(QString jid, FrameRule frame = centred);

// A conversation's profile card: for chat type 1 the group's card window
// ("groupId", the own full JID as "userId"), otherwise the person's; under the
// veil, after closing both card windows recorded for `id`.
QCoro::Task<void> openProfileCard(QString id, std::int64_t chatType);

}  // namespace user_card_window
