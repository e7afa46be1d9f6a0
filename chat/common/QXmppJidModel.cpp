#include "common/QXmppJidModel.h"

QString QXmppJidModel::full() const {
  return user.value_or(QString()) + QLatin1Char('@') + domain.value_or(QString()) +
         QLatin1Char('/') + resource.value_or(QString());
}
