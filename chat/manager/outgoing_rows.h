// The list rows of messages a composer is sending: each change of the model
// (an upload's progress, a failure) goes to the list as a fresh row.
#pragma once

#include "models/zv_message_model.h"

#include "platform/pages/action.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace OutgoingRows {
using Dispatch = std::function<void(platform::pages::Action)>;
using Alive = std::function<bool()>;

// The row of the model as it is now, with an upload's progress, dispatched as
// the list's updateMessage while `alive` holds.
QCoro::Task<void> updateRow(ZVMessageModel m,
                            std::optional<double> progress,
                            Alive alive,
                            Dispatch dispatch);
// A failed upload: stored failed with a direct write (the acknowledgement rule
// only lets a status rise), so it still shows failed after reopening.
QCoro::Task<void> markFailed(ZVMessageModel m, Alive alive, Dispatch dispatch);
}  // namespace OutgoingRows
