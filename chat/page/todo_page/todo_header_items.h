// The two buttons of the workbench's reorder mode in the home page's title bar,
// the payload of "save_todo_reorderable" that the workbench listens for.
#pragma once

enum class TodoHeaderItems { CANCEl, SAVE };
