#include "manager/outgoing_rows.h"

#include "manager/im_database_manager.h"
#include "provider/chat_convert.h"

namespace OutgoingRows {

QCoro::Task<void> updateRow(ZVMessageModel m,
                            std::optional<double> progress,
                            Alive alive,
                            Dispatch dispatch) {
  auto row = co_await ChatConvert::convertToProvider(nullptr, m);
  if (!row || !alive())
    co_return;
  if (progress)
    row->progress = *progress;
  dispatch(MessageListComponentActionCreator::updateMessage(row));
}

QCoro::Task<void> markFailed(ZVMessageModel m, Alive alive, Dispatch dispatch) {
  m.status = 0;
  co_await IMDbManager::instance().insertChatMessage(m, false);
  co_await updateRow(std::move(m), std::nullopt, std::move(alive), std::move(dispatch));
}

}  // namespace OutgoingRows
