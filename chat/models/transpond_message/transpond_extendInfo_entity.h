// One forwarded message inside a combined-forward record: a row of the
// conversation view with a JSON form of its own, so that the ordinary
// message processors show it.
#pragma once

#include "models/json_value.h"
#include "provider/dialogue_provider.h"

class TranspondExtendEntity : public DialogueProvider {
 public:
  // Every key but "platform" is required and must have its exact kind;
  // "fromRecordSearch" is not read but set. Attaches the parts of the
  // content, the video or file body of types 32 and 5 from the extension
  // data, and otherwise the https pictures of the content.
  TranspondExtendEntity& fromJson(const Json& json);
  Json toJson() const;
};
