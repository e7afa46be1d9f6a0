// The user-configuration store's answer to SessionServices::insertUserConfig:
// the start-up's SessionServices implementation forwards to it.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

// Records `jid` as the signed-in user's own JID (opening the user's file).
QCoro::Task<void> insertUserConfigForSession(QString jid);
