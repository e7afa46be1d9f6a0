// Module "av_profile": the cells "profile.observer" and "profile.report".
#pragma once

struct mx_module;
extern mx_module mx_av_profile_module;
