// Module "sys_info_module": the cell "driver.sys_info" with the machine facts.
#pragma once

struct mx_module;
extern mx_module mx_sys_info_module;
