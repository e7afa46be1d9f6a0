// Module "av_config": the preferences and the role configuration.
#pragma once

struct mx_module;
extern mx_module mx_av_config_module;
