// The session QoS cell (class "av.sess.qos", the session's child "qos"): fills the ability
// description of every room entry and ability change, applies the server's quality pushes to
// the sending video tracks' codecs and the capture preferences, feeds the heartbeat to the
// quality strategies and follows the LAN relay's state.
#pragma once

#include <cstdint>

#include "plugins/av_session/av_qos_strategy.h"

struct mx_cell;
struct mx_cell_class;
struct mx_msg;

struct mx_av_udt_params {
  uint32_t w[39];  // in the order of the UDT parameter record (the up table takes two words)
};

struct mx_av_qos_holder {
  mx_cell* cell;
  uint32_t last_push_seq;
  bool udt;
  int32_t role_type;
  uint16_t loss;
  client::VideoQosStrategy* video;
  client::SubScreenQosStrategy* sub;
  uint32_t* video_store;  // 300 bytes: big record, small record, zero tail
  uint32_t* sub_store;    // 300 bytes: sub record
  uint32_t push_count;
  uint32_t big_version;
  uint32_t small_version;
  uint32_t sub_version;
  mx_av_udt_params udt_params;
  bool lan_send;
  bool lan_tcp;
  mx_cell* relay;  // the watched "lan-relay", until it or this cell goes
};

// The record of the pushed ViewStruct words (the reader's 39 words) in the codec's order.
void mx_av_qos_map_view(const uint32_t view[39], uint32_t out[kQosWords]);
// The screen size reported in the ability: the sub-video preference, else the screen fitted
// into 1920 x 1200 (long side first).
void mx_av_qos_screen_size(uint32_t pref_w,
                           uint32_t pref_h,
                           uint32_t screen_w,
                           uint32_t screen_h,
                           uint32_t* out_w,
                           uint32_t* out_h);

// Handler of SelectAbilityReq/Res in the session's table (called with the session).
int32_t mx_av_sess_qos_on_push(void* session, mx_msg* message);

extern const mx_cell_class mx_av_sess_qos_class;
