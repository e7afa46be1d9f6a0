// Modules: static descriptors whose open registers cell classes and makes the module's cells.
// Each opened module is a cell of class "module" under "plugin"; freeing that cell closes it.
// Also the report registry (class "report").
#pragma once

#include <cstdint>

#include "core/mx_cell.h"

enum : uint32_t {
  MX_MODULE_OPENED = 0x1,
};

struct mx_module {
  const char* name;
  const char* alias;
  const char* description;
  const char* author;
  uint32_t flags;
  int32_t (*open)();
  void (*close)();
};

// The engine's fixed table: 20 slots opened in this order. A subsystem puts its descriptor in
// its slot with mx_module_install (by name); start-up opens the installed ones in table order.
constexpr int kMxModuleCount = 20;
extern const char* const kMxModuleNames[kMxModuleCount];
int32_t mx_module_install(mx_module* module);
void mx_module_uninstall(const char* name);
// The installed descriptors in table order, null-terminated (at most kMxModuleCount entries).
mx_module* const* mx_module_table();

int32_t mx_module_open(mx_module* module);
// Opens a null-terminated table in order; the first failure stops with -3.
int32_t mx_modules_open(mx_module* const* table);

extern const mx_cell_class mx_module_class;

// A report descriptor: five words, the first its name; the others are the network layer's.
struct mx_report_desc {
  const char* name;
  void* words[4];
};

extern const mx_cell_class mx_report_class;
int32_t mx_report_register(const mx_report_desc* descriptors, int32_t count);
// The descriptor registered under `name`, or null (also while no "report" cell exists).
const mx_report_desc* mx_report_find(const char* name);
