#include "models/result/todo_enter_unread_result.h"

#include "models/result/json/base/json_fields.h"

using namespace json_fields;

namespace {

constexpr Field kTodoEnterUnreadResultFields[] = {
    field<TodoEnterUnreadResult, &TodoEnterUnreadResult::unreadNum>("unread_num", Kind::StrictInt),
    field<TodoEnterUnreadResult, &TodoEnterUnreadResult::key>("key", Kind::ExactText, kNoPresence),
};
constexpr FieldTable kTodoEnterUnreadResultTable{"TodoEnterUnreadResult",
                                                 kTodoEnterUnreadResultFields};

}  // namespace

TodoEnterUnreadResult& todoEnterUnreadResultFromJson(TodoEnterUnreadResult& data,
                                                     const Json& json) {
  readFields(&data, kTodoEnterUnreadResultTable, json);
  return data;
}

Json todoEnterUnreadResultToJson(const TodoEnterUnreadResult& entity) {
  return writeFields(&entity, kTodoEnterUnreadResultTable);
}
