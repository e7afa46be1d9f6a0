// The banner of today's to-do tasks (the slot "todayTodo" of the desktop home's list column): the
// count its parent keeps, and a tap that leads to the status bar's to-do tab.
#pragma once

#include "platform/pages/page.h"

#include <QString>

#include <cstdint>
#include <memory>

struct TodayTodoState {
  std::int64_t todayTodoCount = 0;
  TodayTodoState clone() const { return *this; }
};

namespace TodayTodoAction {
inline constexpr const char* action = "todayTodo/action";
}

class TodayTodoComponent {
 public:
  static std::shared_ptr<platform::pages::Component<TodayTodoState>> create();
  // "今日有n项待办任务", n shown as "99+" from 100 on.
  static QString text(std::int64_t count);
};
