// Opening a person's card in a window of its own: one card window per person,
// created while the main window's content is veiled.
#pragma once

#include <QCoro/QCoroTask>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

namespace user_card_window {

// The card window's frame for the work area of the main window's screen;
// the area is absent when the shell reports no screen.
using FrameRule = std::function<QRectF(std::optional<QRectF> workArea)>;

// 400 x 600 centred in the work area; the zero rectangle without one.
QRectF centred(std::optional<QRectF> workArea);

// Under the veil: closes the window recorded under "UserCardInfoWindow-" +
// `jid`, records that handle again and creates the card window of `jid` with
// the frame that `frame` gives.
QCoro::Task<void> open(QString jid, FrameRule frame = centred);

}  // namespace user_card_window
