// What received traffic asks of the client around the connection besides its
// store: the session cookies after a new key, whether the main window is
// active, the delivery of an acknowledged message, the automatic reply, the
// log upload the server asks for, and the toast of a refused login. The IM
// connection hands the client's neighbours to the dispatcher it makes, so the
// parsers never reach up for the managers that own them.
#pragma once

#include "models/zv_message_model.h"

#include <QString>

#include <QCoro/QCoroTask>

class ReceiveNeighbours {
 public:
  virtual ~ReceiveNeighbours() = default;

  // The native side and the web views get the session's cookies anew.
  virtual void syncSessionCookies() = 0;
  // The main window is the active one (no automatic reply then).
  virtual bool windowActive() = 0;
  // The server acknowledged the message: a reconnection does not send it again.
  virtual void messageAcknowledged(const QString& msgid) = 0;
  // Sends a message of this client's own (the automatic reply).
  virtual QCoro::Task<void> sendMessage(ZVMessageModel model) = 0;
  // Uploads the log archive.
  virtual QCoro::Task<void> sendLogFile() = 0;
  virtual void showToast(const QString& text, int durationMs) = 0;

 protected:
  ReceiveNeighbours() = default;
  ReceiveNeighbours(const ReceiveNeighbours&) = default;
  ReceiveNeighbours& operator=(const ReceiveNeighbours&) = default;
};
