#include "transport/mx_frame_transport.h"

#include <cstdio>
#include <new>
#include <string>

#include "base/mx_list.h"
#include "base/mx_log.h"
#include "base/mx_signal.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "core/mx_audio_engine.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix_types.h"
#include "transport/mx_jitter_buffer.h"

namespace {

mx_frame_transport* ft_priv(void* cell) {
  return cell ? static_cast<mx_frame_transport*>(static_cast<mx_cell*>(cell)->priv) : nullptr;
}

// Every configuration dict of the stream goes on to the cells that read one.
int32_t ft_on_conf(void* ctx, void* data) {
  mx_frame_transport* ft = ft_priv(ctx);
  if (!ft)
    return MX_EFAIL;
  std::vector<mx_cell*> targets = ft->filters;
  for (mx_cell* c : {ft->codec, ft->packetizer, ft->fec, ft->road})
    targets.push_back(c);
  for (mx_cell* c : targets) {
    if (c)
      mx_cell_signal_emit(c, "s_conf", data);
  }
  return 0;
}

const char* ft_class_of(mx_variant_s* dict, const char* fallback) {
  const char* type = mx_vdict_get_str(dict, "type", nullptr);
  return mx_str_empty(type) ? fallback : type;
}

// A stream child beside the frame transport (codec, filter).
mx_cell* ft_make_beside(mx_frame_transport* ft,
                        const char* cls,
                        const char* id,
                        mx_variant_s* params) {
  mx_cell* made = nullptr;
  if (mx_cell_create(ft->stream, &made, cls, id, params) != 0) {
    MX_LOGE("[STREAM] '%s' can not add '%s' of type '%s'.", ft->stream->id, id, cls);
    return nullptr;
  }
  return made;
}

// The channel's track configuration (null: none).
mx_variant_s* ft_track_conf(mx_frame_transport* ft) {
  mx_cell* channel = ft->stream ? ft->stream->parent : nullptr;
  return channel ? mx_vdict_peek(channel->params, "track-conf") : nullptr;
}

// The outside audio engine captures or plays this audio track.
bool ft_external_audio(mx_frame_transport* ft) {
  return (ft->kind & MX_FT_AUDIO) &&
         mx_vdict_get_bool(ft_track_conf(ft),
                           (ft->kind & MX_FT_SEND) ? "ext-audio-capture" : "ext-audio-playback",
                           false);
}

// The received sound is decoded by the outside audio engine, which conceals a lost packet and
// plays on its own clock: so the track was set up, or its codec is the engine's (as the room's
// tracks name it while the engine runs).
bool ft_conceals_audio(mx_frame_transport* ft) {
  if (!(ft->kind & MX_FT_AUDIO) || (ft->kind & MX_FT_SEND))
    return false;
  return ft_external_audio(ft) ||
         (ft->codec && ft->codec->cls && mx_str_equal(ft->codec->cls->name, kMxAudioEngineCodec));
}

void ft_make_codec(mx_frame_transport* ft, mx_variant_s* params) {
  bool send = ft->kind & MX_FT_SEND;
  mx_variant_s* conf = ft_track_conf(ft);
  mx_variant_s* codec = mx_vdict_peek(params, "codec");
  if (mx_variant_type(codec) != MX_VT_DICT)
    codec = nullptr;
  const char* external = nullptr;
  if (ft->kind & MX_FT_AUDIO) {
    if (ft_external_audio(ft))
      external = "audio-codec";
  } else if ((ft->kind & MX_FT_VIDEO) && send &&
             mx_vdict_get_bool(conf, "ext-video-capture", false)) {
    // The encoding stream's codec, told that its frames come from outside.
    external = codec ? ft_class_of(codec, "codec") : nullptr;
  }
  const char* what = send ? "encode" : "decode";
  if (external) {
    mx_variant_s* p = mx_variant_new_dict();
    mx_vdict_set_bool(p, "encode", send);
    mx_vdict_set_uint64(p, "uin", ft->uin);
    MX_LOGI("[STREAM] '%s' add external %s '%s' of type '%s'.", ft->stream->id, what, "codec",
            external);
    ft->codec = ft_make_beside(ft, external, "codec", p);
    mx_variant_release(p);
    return;
  }
  if (!codec)
    return;
  if (ft->kind & MX_FT_VIDEO) {
    // A video track's codec is the video codec cell; it learns its direction and user here
    // when the track's dict leaves them out.
    const char* cls = ft_class_of(codec, "video_codec");
    mx_variant_s* p = mx_variant_new_dict();
    if (!p)
      return;
    mx_variant_copy(p, codec);
    if (!mx_vdict_contains(p, "codec"))
      mx_vdict_set_str(p, "codec", what);
    if (!mx_vdict_contains(p, "uin"))
      mx_vdict_set_uint64(p, "uin", ft->uin);
    MX_LOGI("[STREAM] '%s' add %s '%s' of type '%s'.", ft->stream->id, what, "codec", cls);
    ft->codec = ft_make_beside(ft, cls, "codec", p);
    mx_variant_release(p);
    return;
  }
  const char* cls = ft_class_of(codec, "codec");
  MX_LOGI("[STREAM] '%s' add %s '%s' of type '%s'.", ft->stream->id, what, "codec", cls);
  ft->codec = ft_make_beside(ft, cls, "codec", codec);
}

bool ft_make_filters(mx_frame_transport* ft, mx_variant_s* params) {
  mx_variant_s* filters = mx_vdict_peek(params, "filters");
  if (mx_variant_type(filters) != MX_VT_ARRAY)
    return true;
  for (uint32_t i = 0; i < mx_variant_array_size(filters); ++i) {
    mx_variant_s* given = mx_variant_array_peek(filters, i);
    if (mx_variant_type(given) != MX_VT_DICT)
      continue;
    mx_variant_s* p = mx_variant_copy(nullptr, given);
    mx_vdict_set_bool(p, (ft->kind & MX_FT_SEND) ? "send" : "recv", true);
    const char* cls = ft_class_of(p, "codec");
    std::string id = std::string(cls) + "-" + std::to_string(i);
    mx_cell* f = ft_make_beside(ft, cls, id.c_str(), p);
    mx_variant_release(p);
    if (!f)
      return false;
    ft->filters.push_back(f);
  }
  return true;
}

// A transport child: id = the key, class = the dict's non-empty "type", else the key.
mx_cell* ft_make_transport(mx_frame_transport* ft,
                           mx_variant_s* params,
                           const char* key,
                           mx_variant_s** dict_out = nullptr) {
  mx_variant_s* given = mx_vdict_peek(params, key);
  mx_variant_s* p = mx_variant_type(given) == MX_VT_DICT ? mx_variant_copy(nullptr, given)
                                                         : mx_variant_new_dict();
  mx_vdict_set_uint64(p, "uin", ft->uin);
  mx_vdict_set_uint32(p, "ssrc", ft->ssrc);
  if (ft->stat)
    mx_vdict_set_ptr(p, "stat", ft->stat);
  mx_vdict_set_bool(p, (ft->kind & MX_FT_SEND) ? "send" : "recv", true);
  if (ft->kind & MX_FT_AUDIO)
    mx_vdict_set_bool(p, "audio", true);
  else if (ft->kind & MX_FT_VIDEO)
    mx_vdict_set_bool(p, "video", true);
  bool send_side = ft->kind & MX_FT_SEND;
  if ((mx_str_equal(key, "jitter-buffer") || mx_str_equal(key, "packet-receiver")) &&
      ft_conceals_audio(ft)) {
    // The outside audio engine conceals a missing packet and plays on its own clock.
    mx_vdict_set_bool(p, "conceal-audio", true);
  } else if (mx_str_equal(key, "packet-fec")) {
    if (ft->session)
      mx_vdict_set(p, "session", ft->session);
    mx_vdict_set_bool(p, "send", send_side);
  } else if (mx_str_equal(key, "packet-sender")) {
    if (ft->session)
      mx_vdict_set(p, "session", ft->session);
    mx_vdict_set_int32(p, "index", ft->index);
    mx_vdict_set_bool(p, "video", (ft->kind & MX_FT_VIDEO) != 0);
    mx_vdict_set_bool(p, "audio", (ft->kind & MX_FT_AUDIO) != 0);
  }
  const char* cls = ft_class_of(p, key);
  mx_cell* made = nullptr;
  if (mx_cell_create(ft->cell, &made, cls, key, p) != 0) {
    MX_LOGE("[STREAM] '%s' can not add '%s' of type '%s'.", ft->stream->id, key, cls);
    made = nullptr;
  }
  if (dict_out)
    *dict_out = p;
  else
    mx_variant_release(p);
  return made;
}

bool ft_make_road(mx_frame_transport* ft, mx_variant_s* params) {
  bool send = ft->kind & MX_FT_SEND;
  mx_variant_s* pz_params = nullptr;
  ft->packetizer = ft_make_transport(ft, params, "packetizer", &pz_params);
  if (mx_variant_s* session = mx_vdict_peek(pz_params, "session"))
    ft->session = mx_variant_retain(session);
  mx_variant_release(pz_params);
  if (!ft->packetizer)
    return false;
  if (!send) {
    // The packetizer's parse handler is called by the deliver cell; in the pipeline, packets
    // leaving the jitter buffer pass it straight on to the codec.
    ft->packetizer->s_in = ft->packetizer->s_out;
  }
  if ((ft->kind & MX_FT_VIDEO) && !send &&
      mx_variant_type(mx_vdict_peek(params, "packet-fec")) == MX_VT_DICT) {
    ft->fec = ft_make_transport(ft, params, "packet-fec");
    if (!ft->fec)
      return false;
  }
  if (!send && (ft->kind & (MX_FT_AUDIO | MX_FT_VIDEO | MX_FT_MSG))) {
    ft->jitter = ft_make_transport(ft, params, "jitter-buffer");
    if (!ft->jitter)
      return false;
  }
  ft->road = ft_make_transport(ft, params, send ? "packet-sender" : "packet-receiver");
  if (!ft->road)
    return false;
  ft->feedback_out = mx_cell_signal_get(ft->road, "s_feedback_out");
  if ((ft->kind & MX_FT_AUDIO) && !send)
    ft->audio_arq = mx_cell_find_child(ft->road, "recv.audio-arq-ctrl");
  return true;
}

void ft_unchain(mx_frame_transport* ft) {
  if (!ft->pipeline)
    return;
  ft->cell->s_in = ft->own_in;
  ft->cell->s_out = ft->own_out;
  mx_cell* last = nullptr;
  mx_cell_chain(ft->pipeline, false, &last);
  mx_slist_free(ft->pipeline);
  ft->pipeline = nullptr;
}

mx_slist* ft_append(mx_slist* list, mx_cell* cell) {
  if (!cell)
    return list;
  mx_slist* grown = mx_slist_append(list, cell);
  return grown ? grown : list;
}

void* ft_new(mx_cell* cell) {
  auto* ft = new (std::nothrow) mx_frame_transport();
  if (!ft)
    return nullptr;
  ft->cell = cell;
  ft->build = mx_frame_transport_rebuild;
  // The jitter buffer is no built-in class: the first frame transport makes it known.
  if (!mx_cell_class_find(mx_jitter_buffer_class.name))
    mx_cell_class_register(&mx_jitter_buffer_class);
  return ft;
}

void ft_destroy(mx_cell* cell) {
  mx_frame_transport* ft = ft_priv(cell);
  if (!ft)
    return;
  ft_unchain(ft);
  if (ft->stream)
    mx_cell_signal_unbind(ft->stream, "s_conf", ft_on_conf, cell);
  mx_variant_release(ft->session);
  delete ft;
  cell->priv = nullptr;
}

void ft_drop_beside(mx_frame_transport* ft) {
  for (mx_cell* f : ft->filters)
    mx_cell_destroy_child(ft->stream, f);
  ft->filters.clear();
  if (ft->codec)
    mx_cell_destroy_child(ft->stream, ft->codec);
  ft->codec = nullptr;
}

int32_t ft_setup(mx_cell* cell, mx_variant_s* params) {
  mx_frame_transport* ft = ft_priv(cell);
  if (!ft || !cell->parent)
    return MX_EFAIL;
  ft->stream = cell->parent;
  struct {
    const char* key;
    uint32_t bit;
  } kinds[] = {{"audio", MX_FT_AUDIO},
               {"video", MX_FT_VIDEO},
               {"msg", MX_FT_MSG},
               {"send", MX_FT_SEND},
               {"recv", MX_FT_RECV}};
  for (const auto& k : kinds) {
    if (mx_vdict_get_bool(params, k.key, false))
      ft->kind |= k.bit;
  }
  ft->index = mx_vdict_get_int32(params, "index", 0);
  ft->ssrc = mx_vdict_get_uint32(params, "ssrc", 0);
  ft->uin = mx_vdict_get_uint64(params, "uin", 0);
  if (mx_cell* channel = ft->stream->parent)
    ft->stat = mx_cell_find_child(channel, "transport-stat");
  if (!mx_cell_signal_bind_ctx(ft->stream, "s_conf", ft_on_conf, cell))
    return MX_EFAIL;
  ft_make_codec(ft, params);
  if (!ft_make_filters(ft, params) || !ft_make_road(ft, params)) {
    // Nothing of a failed track stays beside the stream.
    ft_drop_beside(ft);
    return MX_EFAIL;
  }
  if (ft->build)
    ft->build(cell);
  return 0;
}

}  // namespace

mx_frame_transport* mx_frame_transport_of(mx_cell* cell) {
  if (!cell || !cell->priv || cell->cls != &mx_frame_transport_class)
    return nullptr;
  return static_cast<mx_frame_transport*>(cell->priv);
}

int32_t mx_frame_transport_rebuild(mx_cell* cell) {
  mx_frame_transport* ft = mx_frame_transport_of(cell);
  if (!ft)
    return MX_EFAIL;
  ft_unchain(ft);
  mx_slist* list = nullptr;
  if (ft->kind & MX_FT_SELF)
    list = ft_append(list, cell);
  if (ft->kind & MX_FT_SEND) {
    for (mx_cell* f : ft->filters)
      list = ft_append(list, f);
    for (mx_cell* c : {ft->codec, ft->packetizer, ft->fec, ft->road})
      list = ft_append(list, c);
  } else {
    for (mx_cell* c : {ft->road, ft->jitter, ft->fec, ft->packetizer, ft->codec})
      list = ft_append(list, c);
    for (mx_cell* f : ft->filters)
      list = ft_append(list, f);
  }
  mx_cell* last = nullptr;
  mx_cell* first = mx_cell_chain(list, true, &last);
  if (!first || !last) {
    mx_slist_free(list);
    return MX_EFAIL;
  }
  ft->pipeline = list;
  cell->s_in = first->s_in;
  cell->s_out = last->s_out;
  return 0;
}

const mx_cell_class mx_frame_transport_class = {"frame-transport", ft_new,  ft_destroy, ft_setup,
                                                nullptr,           nullptr, nullptr};
