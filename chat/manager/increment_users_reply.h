// The reply of the organisation sync, read without its tree. A whole
// organisation is a hundred thousand users and more; as a JSON tree it would
// take ten times the reply's size, so each user entry of "data.update" and
// "data.delete" becomes an IncrementUser as soon as the parser has read it.
#pragma once

#include "models/base/response_model.h"
#include "models/result/increment_user_entity.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <vector>

struct IncrementUsersReply {
  // The reply without the user entries (their lists stay, emptied of objects).
  nlohmann::ordered_json rest;
  std::vector<IncrementUser> update;
  std::vector<IncrementUser> remove;
  // The first entry that did not convert; raised only if the reply is used.
  std::exception_ptr entryError;
  // Set when the body is no JSON object.
  QString parseError;
};

IncrementUsersReply decodeIncrementUsersReply(const QByteArray& body);

// Decodes on the calling thread up to 10,240 bytes, in a worker above (as the
// HTTP client does with its replies).
QCoro::Task<IncrementUsersReply> readIncrementUsersReply(QByteArray body);

// The reply's users as converting its whole "data" would give them, or nothing
// when the envelope holds no successful data object. Throws where that
// conversion throws (a member of the wrong type, an entry that is no object).
std::optional<IncrementUserEntity> incrementUsersOf(IncrementUsersReply& reply);
