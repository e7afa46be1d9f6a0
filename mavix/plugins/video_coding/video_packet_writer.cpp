#include "plugins/video_coding/video_packet_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/mx_log.h"
#include "plugins/video_coding/mx_rs_fec.h"
#include "plugins/video_coding/vid_sample_data.h"
#include "plugins/video_coding/video_config.h"
#include "plugins/video_coding/video_packet_sender.h"
#include "rtp/mx_video_pkg_header.h"

namespace {

constexpr int32_t kWriterOtherMtu = 1000;  // frame types outside the three classes

// -1 for frame types outside the classes.
int writer_class(int32_t frame_type) {
  switch (frame_type) {
    case 0:
    case 4:
      return kMxFecClassI;
    case 3:
      return kMxFecClassSP;
    case 1:
    case 2:
    case 7:
      return kMxFecClassP;
    default:
      return -1;
  }
}

uint8_t writer_codec_byte(int32_t codec_type) {
  switch (codec_type) {
    case 4:
      return 2;
    case 5:
      return 3;
    case 6:
      return 5;
    case 7:
      return 6;
    default:
      return 1;  // 3 and anything else
  }
}

int32_t writer_ceil_div(int32_t a, int32_t b) {
  return (a + b - 1) / b;
}

}  // namespace

mx_video_pkg_record* mx_video_pkg_run_next(mx_video_pkg_record* record) {
  auto* p = reinterpret_cast<uint8_t*>(record);
  return reinterpret_cast<mx_video_pkg_record*>(p + sizeof(mx_video_pkg_record) + record->length);
}

void mx_video_packet_writer_init(VideoPacketWriter* writer,
                                 VideoPacketSender* sender,
                                 mx_video_config* config) {
  if (!writer)
    return;
  memset(writer, 0, sizeof *writer);
  for (int32_t& m : writer->Mtu)
    m = kMxVideoPkgMtuDefault;
  writer->coder = mx_rs_fec_new();
  writer->sender = sender;
  writer->config = config;
  mx_stat_window_init(&writer->bytes_window, true);
  mx_stat_window_init(&writer->package_window, true);
}

void Reset(VideoPacketWriter* writer, int32_t codec_type, int32_t /*fps*/, int32_t /*bitrate*/) {
  if (!writer)
    return;
  writer->codec_type = codec_type == 7 ? 6 : codec_type;
  mx_rs_fec_select_matrix(writer->coder, 0);
  writer->started = 1;
}

void mx_video_packet_writer_stop(VideoPacketWriter* writer) {
  if (!writer)
    return;
  writer->started = 0;
  mx_stat_window_clear_total(&writer->bytes_window);
  mx_stat_window_clear_total(&writer->package_window);
}

mx_video_writer_stat GetStat(VideoPacketWriter* writer) {
  mx_video_writer_stat s{};
  if (!writer)
    return s;
  s.bitrate_kbps = static_cast<uint32_t>(mx_stat_window_sum_rate(&writer->bytes_window, 8) / 1000);
  s.fps_x10 = static_cast<uint32_t>(mx_stat_window_count_rate(&writer->bytes_window, 10));
  s.total_bytes = writer->bytes_window.total_sum;
  s.mean_package = static_cast<uint32_t>(mx_stat_window_last_avg(&writer->package_window, 1));
  s.packages_per_sec = static_cast<uint32_t>(mx_stat_window_count_rate(&writer->package_window, 1));
  return s;
}

void mx_video_packet_writer_destroy(VideoPacketWriter* writer) {
  if (!writer)
    return;
  mx_video_packet_writer_stop(writer);
  mx_rs_fec_free(writer->coder);
  writer->coder = nullptr;
  free(writer->buffer);
  writer->buffer = nullptr;
  writer->buffer_cap = 0;
}

void mx_video_packet_writer_mark_changed(VideoPacketWriter* writer) {
  if (writer)
    writer->config_changed = 1;
}

void SetFecParam(VideoPacketWriter* writer,
                 const int32_t percent[3],
                 const int32_t min_count[3],
                 const int32_t min_size[3]) {
  if (!writer || !percent || !min_count || !min_size)
    return;
  bool differs = false;
  for (int i = 0; i < 3; ++i)
    differs = differs || percent[i] != writer->FecPercent[i];
  if (differs) {
    for (int i = 0; i < 3; ++i) {
      writer->FecPercent[i] = percent[i];
      writer->FecMinPkg[i] = min_count[i];
      writer->MinPkgSize[i] = min_size[i];
    }
  }
  for (int i = 0; i < 3; ++i)
    writer->fec_type[i] = writer->FecPercent[i] != 0 ? 2 : 0;
}

int32_t GetRefIndex(VideoPacketWriter* writer,
                    int32_t frame_type,
                    int32_t fidx,
                    int32_t gop_type,
                    bool hw_encoder,
                    bool last_piece) {
  if (!writer)
    return 0;
  if (gop_type == 7)
    return writer->gop7_ref_index;
  int32_t ref = 0;
  if (hw_encoder) {
    switch (frame_type) {
      case 0:
      case 4:
        writer->last_key_index = fidx;
        return 0;
      case 1:
      case 3:
      case 5:
        ref = writer->last_key_index;
        if (last_piece)
          writer->last_key_index = fidx;
        return ref;
      case 2:
      case 6:
        return writer->last_key_index;
      default:
        return 0;
    }
  }
  switch (frame_type) {
    case 1:
      ref = fidx - 1;
      break;
    case 2:
      if (writer->codec_type == 6 || writer->codec_type == 7)
        ref = fidx - 1;
      else if (gop_type == 4)
        ref = fidx / 3 * 3;
      else if (gop_type == 1)
        ref = fidx - 1;
      break;
    case 3:
      if (gop_type == 1) {
        ref = fidx - 2;
      } else if (gop_type == 2) {
        ref = fidx - 1;
      } else if (gop_type == 4) {
        ref = fidx - 3;
      } else if (gop_type == 5) {
        ref = writer->last_sp_index;
        if (last_piece)
          writer->last_sp_index = fidx;
      }
      break;
    default:
      break;
  }
  MX_LOGD("RefIndex:%d FrameType:%d FrameIndex:%d GopType:%u HwEnc:%d Refresh:%d", ref, frame_type,
          fidx, static_cast<unsigned>(gop_type), 0, last_piece ? 1 : 0);
  return ref;
}

int32_t GetRealEncBitrate(VideoPacketWriter*, int32_t, int32_t) {
  return 0;
}

mx_video_pkg_run PacketizeCut(VideoPacketWriter* writer,
                              mx_video_send_frame* frame,
                              const mx_video_piece* piece) {
  mx_video_pkg_run run{nullptr, 0, false};
  if (!writer || !frame || !piece || piece->length < 0 || (piece->length > 0 && !piece->data))
    return run;
  const int32_t c = piece->cut_count;
  const int32_t length = piece->length;

  // 1-2. Typed parts of every package of the piece.
  int32_t value = 0;
  if (frame->gop_type == 7)
    value = frame->dpb_info ? 6 : 2;
  if (frame->pre_enc_skip > 0)
    value |= (frame->pre_enc_skip % 32) * 8;
  MX_LOGD("nValue:%d,nTPPreEncSkipFrmNum:%d", value, frame->pre_enc_skip);
  uint8_t typed[8];
  int32_t f = 0, parts = 0;
  if (c >= 2) {
    const uint8_t part[] = {4, 1, static_cast<uint8_t>(c), static_cast<uint8_t>(piece->cut_index)};
    memcpy(typed + f, part, 4);
    f += 4;
    ++parts;
  }
  if (value > 0) {
    const uint8_t part[] = {4, 4, static_cast<uint8_t>(value), 0};
    memcpy(typed + f, part, 4);
    f += 4;
    ++parts;
  }
  const uint8_t kind =
      parts ? static_cast<uint8_t>(10 + parts) : static_cast<uint8_t>(piece->fec_type);
  const bool last_piece = c < 2 || piece->cut_index >= c - 1;

  // 3. TLVs, with the padding TLV of a cut.
  uint8_t tlvs[20];
  int32_t t = std::clamp(piece->tlv_length, 0, 20);
  if (t > 0 && piece->tlvs)
    memcpy(tlvs, piece->tlvs, static_cast<size_t>(t));
  else
    t = 0;
  int32_t padding_at = -1;
  if (c >= 2 && t <= 14) {
    const uint8_t tlv3[] = {3, 4, 0, 0, 0, 0};
    memcpy(tlvs + t, tlv3, 6);
    padding_at = t + 2;
    t += 6;
  }

  // 4-5. Data packages and their body size.
  const int cls = writer_class(frame->frame_type);
  int32_t n = 1;
  const int32_t content = length + t + 4;
  if (length >= 16) {
    int32_t mtu = cls >= 0 ? writer->Mtu[cls] : kWriterOtherMtu;
    n = writer_ceil_div(content, mtu - 12);
    if (cls >= 0 && writer->FecMinPkg[cls] > 0 && writer->FecPercent[cls] > 0) {
      int32_t most =
          writer->config ? static_cast<int32_t>(writer->config->max_packages_per_frame) : 200;
      int32_t a =
          std::min(most, writer_ceil_div(writer->FecMinPkg[cls] * 100, writer->FecPercent[cls]));
      if (n < a) {
        int32_t s = std::max(length / a, writer->MinPkgSize[cls]);
        // Never fewer packages than the MTU needs: larger ones would not be handed on.
        n = std::max(n, std::max(1, (length + s) / (s + 1)));
      }
    }
    if (n < 2 && piece->fec_type != 0)
      n += 1;
  }
  const int32_t e = writer_ceil_div(content, n);
  const uint32_t pkg_len = static_cast<uint32_t>(12 + f + e);

  // 6. FEC packages.
  int32_t u = 0;
  if (piece->fec_type > 0 && n >= 2) {
    int32_t p, m;
    switch (frame->frame_type) {
      case 0:
      case 4:
        p = writer->FecPercent[kMxFecClassI];
        m = writer->FecMinPkg[kMxFecClassI];
        break;
      case 1:
      case 2:
        p = writer->FecPercent[kMxFecClassP];
        m = writer->FecMinPkg[kMxFecClassP];
        break;
      case 3:
        p = writer->FecPercent[kMxFecClassSP];
        m = writer->FecMinPkg[kMxFecClassSP];
        break;
      default:
        p = writer->FecPercent[kMxFecClassSP];
        m = 0;
        break;
    }
    u = static_cast<int32_t>(std::floor((static_cast<double>(p) * n + 99) / 100));
    u = std::max(u, std::min(m, n));
  }

  // 7. Limits of the stream.
  uint32_t most = writer->config ? writer->config->max_packages_per_frame : 200;
  int32_t pkg_limit = 200, fec_limit = 128;
  if (most == 100) {
    pkg_limit = 100;
    fec_limit = 50;
  } else if (most == 150) {
    pkg_limit = 150;
  }
  if (n > pkg_limit) {
    MX_LOGE(
        "RTP pkgNum:%d is Too Big, not support fecpkg(I:%u SP:%u P:%u) fecpkgsize(I:%u SP:%u "
        "P:%u) mtu(I:%u SP:%u P:%u)",
        n, writer->FecMinPkg[0], writer->FecMinPkg[1], writer->FecMinPkg[2], writer->MinPkgSize[0],
        writer->MinPkgSize[1], writer->MinPkgSize[2], writer->Mtu[0], writer->Mtu[1],
        writer->Mtu[2]);
    if (frame->frame_type == 3 && frame->gop_type == 5 && last_piece)
      writer->last_sp_index = frame->fidx;
    return run;
  }
  // Package indices are one byte: data and FEC packages together stay below 256.
  int32_t m = std::clamp(u, 0, std::min(fec_limit, 255 - n));

  // 8. The buffer of the piece's records.
  const uint32_t stride = static_cast<uint32_t>(sizeof(mx_video_pkg_record)) + pkg_len;
  const uint32_t need = stride * static_cast<uint32_t>(n + m);
  if (need > writer->buffer_cap) {
    auto* grown = static_cast<uint8_t*>(realloc(writer->buffer, need));
    if (!grown)
      return run;
    writer->buffer = grown;
    writer->buffer_cap = need;
  }
  memset(writer->buffer, 0, need);

  // 9-10. Descriptors, bases and typed parts; package 0's info part; the payload.
  auto lay_out = [&](int32_t i, int32_t count_m) {
    auto* rec = reinterpret_cast<mx_video_pkg_record*>(writer->buffer + stride * i);
    uint8_t* h = reinterpret_cast<uint8_t*>(rec) + sizeof(mx_video_pkg_record);
    rec->length = pkg_len;
    rec->header = h;
    rec->index = h + 6;
    rec->typed = h + 12;
    rec->info = nullptr;
    rec->header_len = static_cast<uint32_t>(12 + f);
    memcpy(h, &frame->timestamp, 4);
    h[4] = frame->sub_type;
    h[5] = static_cast<uint8_t>(frame->frame_type);
    h[6] = static_cast<uint8_t>(i);
    h[7] = static_cast<uint8_t>(n);
    h[8] = static_cast<uint8_t>(count_m);
    h[9] = kind;
    h[10] = frame->fidx;
    h[11] = frame->gidx;
    memcpy(h + 12, typed, static_cast<size_t>(f));
    return rec;
  };
  int32_t copied = 0;
  for (int32_t i = 0; i < n; ++i) {
    mx_video_pkg_record* rec = lay_out(i, m);
    uint8_t* body = rec->header + 12 + f;
    if (i < 200)
      writer->data_bodies[i] = body;
    int32_t room = e;
    uint8_t* out = body;
    if (i == 0) {
      int32_t ref = GetRefIndex(writer, frame->frame_type, frame->fidx, frame->gop_type,
                                frame->hw_encoder != 0, last_piece);
      frame->ref_index = ref;
      rec->info = body;
      body[0] = static_cast<uint8_t>(ref);
      body[1] = frame->angle;
      body[2] = writer_codec_byte(writer->codec_type);
      body[3] = static_cast<uint8_t>(t);
      memcpy(body + 4, tlvs, static_cast<size_t>(t));
      rec->header_len += static_cast<uint32_t>(4 + t);
      out = body + 4 + t;
      room = e - 4 - t;
    }
    int32_t take = std::min(room, length - copied);
    if (take > 0) {
      memcpy(out, piece->data + copied, static_cast<size_t>(take));
      copied += take;
    }
  }
  for (int32_t j = 0; j < m; ++j) {
    mx_video_pkg_record* rec = lay_out(n + j, m);
    writer->fec_bodies[j] = rec->header + 12 + f;
  }

  // 11. The zeros at the end of the last data package, told to the receiver of a cut.
  int32_t padding = n * e - 4 - t - length;
  if (padding_at >= 0) {
    uint8_t* v = writer->data_bodies[0] + 4 + padding_at;
    v[0] = static_cast<uint8_t>(padding >> 24);
    v[1] = static_cast<uint8_t>(padding >> 16);
    v[2] = static_cast<uint8_t>(padding >> 8);
    v[3] = static_cast<uint8_t>(padding);
  }

  // 12. Parity over the bodies.
  if (piece->fec_type != 0 && n == 1 && m == 0) {
    run.send_twice = true;
  } else if (m == 1) {
    for (int32_t i = 0; i < n; ++i)
      mx_rs_fec_mul_add(writer->fec_bodies[0], writer->data_bodies[i], 1, e);
  } else if (m >= 2) {
    if (SetNM(writer->coder, n, m)) {
      EncodeFEC(writer->coder, e, writer->data_bodies, writer->fec_bodies);
    } else {
      m = 0;
      for (int32_t i = 0; i < n; ++i)
        reinterpret_cast<mx_video_pkg_record*>(writer->buffer + stride * i)->header[8] = 0;
    }
  }
  run.first = writer->buffer;
  run.count = n + m;
  return run;
}

int32_t Packetize(VideoPacketWriter* writer, mx_video_send_frame* frame) {
  if (!writer || !frame || frame->size < 0 || (frame->size > 0 && !frame->data))
    return -1;
  mx_video_config* cfg = writer->config;
  if (writer->config_changed) {
    writer->config_changed = 0;
    if (cfg) {
      for (int i = 0; i < 3; ++i) {
        int32_t mtu = static_cast<int32_t>(cfg->Mtu[i]);
        writer->Mtu[i] = mtu < 400 || mtu > 1300 ? kMxVideoPkgMtuDefault : mtu;
      }
      int32_t percent[3], min_count[3], min_size[3];
      for (int i = 0; i < 3; ++i) {
        percent[i] = static_cast<int32_t>(cfg->FecPercent[i]);
        min_count[i] = static_cast<int32_t>(cfg->FecMinPkg[i]);
        min_size[i] = static_cast<int32_t>(cfg->MinPkgSize[i]);
      }
      SetFecParam(writer, percent, min_count, min_size);
    }
  }

  int32_t cuts = 1;
  int32_t piece_len = frame->size;
  if (frame->size > kMxMaxSingleSndFrameSize && cfg && cfg->BigFrameCut) {
    cuts = writer_ceil_div(frame->size, kMxMaxSingleSndFrameSize);
    piece_len = frame->size / cuts;
    MX_LOGE(
        "frame too big, need frame cut, gidx %d fidx %d ft %d, frame size %d, "
        "MaxSingleSndFrameSize %d",
        frame->gidx, frame->fidx, frame->frame_type, frame->size, kMxMaxSingleSndFrameSize);
    MX_LOGD("Packetize GOP %u, Frame %u, DataLen %u FrameCutNum %d", frame->gidx, frame->fidx,
            static_cast<unsigned>(frame->size), cuts);
  } else if (frame->frame_type == 0) {
    MX_LOGD("Packetize GOP %u, Frame %u, DataLen %u FrameCutNum %d", frame->gidx, frame->fidx,
            static_cast<unsigned>(frame->size), cuts);
  }

  mx_vid_sample_data_on_frame(frame->sub_type, frame->size);

  int cls = frame->frame_type == 0 || frame->frame_type == 4 ? kMxFecClassI
            : frame->frame_type == 3                         ? kMxFecClassSP
                                                             : kMxFecClassP;
  int32_t fec_type = writer->fec_type[cls];
  if (frame->gop_type == 7)
    writer->gop7_ref_index = frame->gop7_ref_index;

  // The crop TLV goes only with a crop: the RTP layer rebuilds it from the two values alone,
  // and a package 0 longer than the receiver's rebuilt one would no longer match its parity.
  uint8_t tlvs[20];
  int32_t t = 0;
  if (frame->crop_x || frame->crop_y) {
    const uint8_t tlv1[] = {1,
                            4,
                            static_cast<uint8_t>(frame->crop_x >> 8),
                            static_cast<uint8_t>(frame->crop_x),
                            static_cast<uint8_t>(frame->crop_y >> 8),
                            static_cast<uint8_t>(frame->crop_y)};
    memcpy(tlvs, tlv1, 6);
    t = 6;
  }
  tlvs[t] = 2;
  tlvs[t + 1] = 1;
  tlvs[t + 2] = frame->quality;
  t += 3;

  uint64_t handed = 0;  // bytes of the whole frame, both rounds
  for (int32_t p = 0; p < cuts; ++p) {
    mx_video_piece piece{};
    piece.data = frame->data ? frame->data + static_cast<ptrdiff_t>(p) * piece_len : nullptr;
    piece.length = p == cuts - 1 ? frame->size - piece_len * (cuts - 1) : piece_len;
    piece.cut_count = cuts;
    piece.cut_index = p;
    piece.fec_type = fec_type;
    piece.tlvs = tlvs;
    piece.tlv_length = t;
    mx_video_pkg_run run = PacketizeCut(writer, frame, &piece);
    if (!writer->sender || run.count <= 0 || !writer->started)
      continue;
    for (int round = 0; round < (run.send_twice ? 2 : 1); ++round) {
      auto* rec = reinterpret_cast<mx_video_pkg_record*>(run.first);
      for (int32_t i = 0; i < run.count; ++i, rec = mx_video_pkg_run_next(rec)) {
        if (rec->length > kMxVideoPkgHandOnMax) {
          MX_LOGE("invalid pkg size %d %d ", rec->length, rec->length);
          break;
        }
        SendPkt(writer->sender, rec, rec->length, true);
        mx_stat_window_add(&writer->package_window, rec->length);
        handed += rec->length;
      }
    }
  }
  if (handed > 0)
    mx_stat_window_add(&writer->bytes_window, handed);
  return 0;
}
