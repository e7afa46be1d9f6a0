// The room session (class "av_session"): the "session" child of a joined channel. It owns the
// room connector "conn" and hands its results to the channel.
#pragma once

#include "net/mx_session.h"
#include "plugins/av_session/av_session_ctrl.h"

struct mx_cell_class;
struct mx_module;

struct mx_av_session {
  mx_session base;  // first: the session base works on the same record
  mx_av_session_ctrl ctrl;
};

extern const mx_cell_class mx_av_session_class;
extern mx_module mx_av_session_module;
