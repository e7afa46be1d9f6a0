// The independent Python codec reads what the engine writes (RTP, SR, RR, NACK, TWCC, XR) and
// writes packets for the engine to read; both sides must find the same values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/mx_test_support.h"
#include "net/mx_msg.h"
#include "peers/harness/temp_dir.h"
#include "rtp/mx_rtcp.h"
#include "rtp/mx_rtp.h"
#include "rtp/mx_rtp_ext.h"
#include "rtp/mx_twcc.h"
#include "suite_test_path.h"
#include "transport/mx_frame_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

int64_t g_peer_now_ms = 5000000;
int64_t peer_clock() {
  return g_peer_now_ms;
}

std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

Bytes unhex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// Runs the peer once (its arguments one a line in a file); its output lines up to "END".
std::vector<std::string> run_peer(const std::string& mode, const std::vector<std::string>& args) {
  peers::TempDir dir("rtp-peer");
  const std::string input = dir.path() + "/args";
  {
    std::ofstream f(input);
    for (const std::string& a : args)
      f << a << "\n";
  }
  const std::string cmd = "python3 '" + std::string(SUITE_SOURCE_DIR) + "/peers/rtp/rtp_peer.py' " +
                          mode + " --input '" + input + "'";
  std::vector<std::string> lines;
  FILE* out = popen(cmd.c_str(), "r");
  EXPECT_NE(nullptr, out);
  if (!out)
    return lines;
  char buf[8192];
  while (fgets(buf, sizeof buf, out)) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
      l.pop_back();
    lines.push_back(l);
  }
  EXPECT_EQ(0, pclose(out));
  EXPECT_FALSE(lines.empty());
  if (!lines.empty() && lines.back() == "END")
    lines.pop_back();
  else
    ADD_FAILURE() << "the peer did not finish";
  return lines;
}

std::string join_u(const std::vector<uint16_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i)
    s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

// The engine's parse of a compound in the peer's canonical form.
std::vector<std::string> canonical(mx_frame_packet* p) {
  std::vector<std::string> out;
  const mx_rtcp_parsed* r = p->rtcp;
  if (!r)
    return out;
  std::string blocks;
  for (size_t i = 0; i < r->blocks.size(); ++i) {
    const auto& b = r->blocks[i];
    blocks += (i ? "," : "") + std::to_string(b.ssrc) + "/" + std::to_string(b.ext_highest_seq) +
              "/" + std::to_string(b.jitter) + "/" + std::to_string(b.lsr) + "/" +
              std::to_string(b.dlsr);
  }
  if (r->has_sender_info) {
    const auto& si = r->sender_info;
    out.push_back("SR ssrc=" + std::to_string(si.ssrc) + " ntp=" + std::to_string(si.ntp_sec) +
                  ":" + std::to_string(si.ntp_frac) + " rtp=" + std::to_string(si.rtp_ts) +
                  " packets=" + std::to_string(si.packets) +
                  " octets=" + std::to_string(si.octets) + " blocks=" + blocks);
  } else if (mx_msg_data(p->message)[1] == 201) {
    out.push_back("RR reporter=" + std::to_string(r->reporter_ssrc) + " blocks=" + blocks);
  }
  for (mx_rtcp_object* o : r->objects) {
    if (mx_rtcp_type(o) == 205 && mx_rtcp_count(o) == 1) {
      auto* n = static_cast<mx_rtcp_nack*>(o);
      out.push_back("NACK sender=" + std::to_string(n->sender_ssrc) +
                    " media=" + std::to_string(n->media_ssrc) + " lost=" + join_u(n->lost));
    } else if (mx_rtcp_type(o) == 205 && mx_rtcp_count(o) == 15) {
      auto* f = static_cast<mx_twcc_feedback*>(o);
      std::string recv;
      for (size_t i = 0; i < f->deltas.size(); ++i)
        recv += (i ? "," : "") + std::to_string(f->deltas[i].seq) + ":" +
                std::to_string(f->deltas[i].ticks);
      out.push_back(
          "TWCC sender=" + std::to_string(f->sender_ssrc) +
          " media=" + std::to_string(f->media_ssrc) + " base=" + std::to_string(f->base_seq) +
          " count=" + std::to_string(f->status_count) + " ref=" + std::to_string(f->ref_time) +
          " fb=" + std::to_string(f->fb_count) + " recv=" + recv);
    } else if (mx_rtcp_type(o) == 207) {
      auto* x = static_cast<mx_rtcp_xr*>(o);
      std::string dlrr;
      for (size_t i = 0; i < x->dlrrs.size(); ++i)
        dlrr += (i ? "," : "") + std::to_string(x->dlrrs[i].ssrc) + ":" +
                std::to_string(x->dlrrs[i].last_rr) + ":" + std::to_string(x->dlrrs[i].delay);
      out.push_back(
          "XR ssrc=" + std::to_string(x->ssrc) + " rrtr=" +
          (x->has_rrtr ? std::to_string(x->ntp_sec) + ":" + std::to_string(x->ntp_frac) : "") +
          " dlrr=" + dlrr);
    } else if (mx_rtcp_type(o) == 203) {
      auto* b = static_cast<mx_rtcp_bye*>(o);
      std::string ssrcs;
      for (size_t i = 0; i < b->ssrcs.size(); ++i)
        ssrcs += (i ? "," : "") + std::to_string(b->ssrcs[i]);
      out.push_back("BYE ssrcs=" + ssrcs + " reason=" + b->reason);
    }
  }
  return out;
}

class RtpPeerTest : public mx_test::CoreTest {
 protected:
  void SetUp() override {
    mx_test::CoreTest::SetUp();
    ASSERT_EQ(0, mx_rtp_init());
    mx_transport_clock_set(peer_clock);
  }
  void TearDown() override {
    mx_transport_clock_set(nullptr);
    mx_test::CoreTest::TearDown();
  }
  static std::vector<Bytes> built(mx_rtcp_session* s) {
    mx_msg* first = nullptr;
    EXPECT_EQ(0, mx_rtcp_build(s, &first));
    std::vector<Bytes> out;
    for (mx_msg* m = first; m; m = mx_msg_next(m))
      out.emplace_back(mx_msg_data(m), mx_msg_data(m) + mx_msg_len(m));
    mx_rtcp_free_chain(first);
    return out;
  }
  static mx_frame_packet* parsed(const Bytes& wire, int32_t* rc) {
    mx_msg* m = mx_msg_alloc();
    mx_buffer_pos* pos = mx_msg_pos(m);
    memcpy(pos->write, wire.data(), wire.size());
    pos->write += wire.size();
    mx_frame_packet* p = mx_frame_packet_new(m, kMxRtcpMsgId);
    *rc = mx_rtcp_parse(p);
    return p;
  }
};

TEST_F(RtpPeerTest, ThePeerReadsWhatTheEngineWrites) {
  // A sender's SR with its XR (RRTR), a receiver's RR with NACK, feedback and XR (DLRR).
  mx_rtcp_session* sender = mx_rtcp_new(0x01020304, false);
  for (int i = 0; i < 5; ++i) {
    mx_frame_packet p{};
    p.payload_len = 1000 + i;
    p.rtp_time = 123456;
    p.capture_time = static_cast<uint32_t>(g_peer_now_ms);
    mx_rtcp_on_sent(sender, &p);
  }
  g_peer_now_ms += 100;
  ASSERT_EQ(0, mx_rtcp_xr_set_rrtr(sender, 3900000000u, 0x80000000u));
  mx_rtcp_xr_flush(sender);
  std::vector<Bytes> sr = built(sender);
  ASSERT_EQ(1u, sr.size());
  const mx_rtcp_sender_info& si = sender->sender_info;

  mx_rtcp_session* receiver = mx_rtcp_new(0x0A0B0C0D, false);
  mx_frame_packet in{};
  mx_rtcp_on_received(receiver, &in);
  const int64_t ref_us = 777 * 64000;
  struct {
    uint16_t seq;
    int64_t at_us;
  } arrivals[] = {
      {65534, ref_us + 1000}, {65535, ref_us + 2000}, {1, ref_us + 40000}, {2, ref_us + 39500}};
  for (auto a : arrivals) {
    mx_frame_packet* p = mx_frame_packet_alloc(kMxRtpMsgId);
    p->transport_seq = a.seq;
    p->message->recv_time_us = static_cast<uint64_t>(a.at_us);
    ASSERT_EQ(0, mx_rtcp_twcc_add(receiver, p));
    mx_frame_packet_unref(p);
  }
  mx_rtcp_twcc_flush(receiver);
  const uint16_t lost[] = {100, 101, 103, 117, 118, 65535, 0, 1};
  ASSERT_EQ(0, mx_rtcp_queue_nack(receiver, lost, 8));
  ASSERT_EQ(0, mx_rtcp_xr_add_dlrr(receiver, 0x01020304, 0x11223344, 655));
  mx_rtcp_xr_flush(receiver);
  std::vector<Bytes> rr = built(receiver);
  ASSERT_EQ(1u, rr.size());

  // An RTP packet with two extensions and padding.
  mx_rtp_source* src = mx_rtp_source_new(0xCAFE0001, 102, 0);
  src->seq = 4242;
  src->timestamp = 90000;
  mx_frame_packet* rtp = mx_frame_packet_alloc(kMxRtpMsgId);
  mx_rtp_write_header(src, rtp, -1, 1);
  mx_rtp_next_seq(src, rtp);
  uint16_t tseq = 0x0102;
  uint8_t kind = 4;
  mx_rtp_ext_add(rtp, 1, &tseq, 2);
  mx_rtp_ext_add(rtp, 4, &kind, 1);
  mx_rtp_set_payload(rtp, "\x01\x02\x03\x04\x05", 5);
  Bytes rtp_wire(rtp->header, mx_msg_pos(rtp->message)->write);
  mx_frame_packet_unref(rtp);
  mx_rtp_source_free(src);

  std::vector<std::string> lines = run_peer("decode", {hex(sr[0]), hex(rr[0]), hex(rtp_wire)});
  const std::vector<std::string> want = {
      "SR ssrc=16909060 ntp=" + std::to_string(si.ntp_sec) + ":" + std::to_string(si.ntp_frac) +
          " rtp=" + std::to_string(123456 + 100 * 90) + " packets=5 octets=5010 blocks=",
      "XR ssrc=16909060 rrtr=3900000000:2147483648 dlrr=",
      "RR reporter=168496141 blocks=168496141/0/0/0/0",
      "NACK sender=0 media=168496141 lost=100,101,103,117,118,65535,0,1",
      "TWCC sender=0 media=168496141 base=65534 count=5 ref=777 fb=0 recv=65534:4,65535:4,1:152,"
      "2:-2",
      "XR ssrc=168496141 rrtr= dlrr=16909060:287454020:655",
      "RTP pt=102 seq=4242 ts=90000 ssrc=3405643777 marker=1 ext=1:0102,4:04 payload=0102030405",
  };
  EXPECT_EQ(want, lines);
  mx_rtcp_free(sender);
  mx_rtcp_free(receiver);
}

std::string rtp_canonical(mx_frame_packet* p) {
  std::string ext;
  for (int id = 1; id < kMxRtpExtSlots; ++id) {
    if (!p->rtp.slots[id].length)
      continue;
    ext += (ext.empty() ? "" : ",") + std::to_string(id) + ":" +
           hex(Bytes(p->rtp.slots[id].value, p->rtp.slots[id].value + p->rtp.slots[id].length));
  }
  return "RTP pt=" + std::to_string(p->payload_type) + " seq=" + std::to_string(p->seq) +
         " ts=" + std::to_string(p->rtp_time) + " ssrc=" + std::to_string(p->ssrc) +
         " marker=" + std::to_string(p->header[1] >> 7) + " ext=" + ext +
         " payload=" + hex(Bytes(p->payload, p->payload + p->payload_len));
}

// One peer run (its start-up is the slow part): two compounds and two RTP packets.
TEST_F(RtpPeerTest, TheEngineReadsWhatThePeerWrites) {
  const std::vector<std::string> specs = {
      R"({"kind":"rtcp","packets":[{"type":"SR","ssrc":7,"sec":3900000001,"frac":12345,)"
      R"("rtp":99,"packets":10,"octets":12000},)"
      R"({"type":"NACK","sender":1,"media":7,"lost":[65530,65531,65535,0,40,60]},)"
      R"({"type":"XR","ssrc":1,"rrtr":[3900000002,77],"dlrr":[[7,8,9],[10,11,12]]}]})",
      R"({"kind":"rtcp","packets":[{"type":"RR","reporter":5,"blocks":[[9,1,2,3,4],[10,5,6,7,8]]},)"
      R"({"type":"TWCC","media":3,"base":65530,"count":12,"ref":8388000,"fb":200,)"
      R"("recv":{"65530":4,"65531":4,"65532":4,"65533":300,"65535":296,"2":400,"3":900}},)"
      R"({"type":"BYE","ssrcs":[5,6]}]})",
      R"({"kind":"rtp","pt":102,"seq":65535,"ts":1,"ssrc":2,"marker":1,)"
      R"("ext":[[1,"abcd"],[5,"010203040506"],[11,"00000bb8"]],"payload":"ffeeddcc11","pad":3})",
      R"({"kind":"rtp","pt":111,"seq":7,"ts":4294967295,"ssrc":4000000000,"payload":"00"})",
  };
  std::vector<std::string> lines = run_peer("encode", specs);
  std::vector<std::vector<std::string>> described;  // the peer's own reading of each
  std::vector<Bytes> wires;
  for (const std::string& l : lines) {
    if (l.rfind("HEX ", 0) == 0) {
      wires.push_back(unhex(l.substr(4)));
      described.emplace_back();
    } else if (!described.empty()) {
      described.back().push_back(l);
    }
  }
  ASSERT_EQ(4u, wires.size());
  for (size_t i = 0; i < 2; ++i) {
    int32_t rc = 0;
    mx_frame_packet* p = parsed(wires[i], &rc);
    EXPECT_EQ(0, rc) << i;
    EXPECT_EQ(described[i], canonical(p)) << i;
    mx_frame_packet_unref(p);
  }
  // The values as the test wrote them, not only as the peer read them back.
  ASSERT_EQ(3u, described[0].size());
  EXPECT_EQ("NACK sender=1 media=7 lost=65530,65531,65535,0,40,60", described[0][1]);
  ASSERT_EQ(3u, described[1].size());
  EXPECT_EQ(
      "TWCC sender=0 media=3 base=65530 count=12 ref=8388000 fb=200 "
      "recv=65530:4,65531:0,65532:0,65533:296,65535:-4,2:104,3:500",
      described[1][1]);

  for (size_t i = 2; i < 4; ++i) {
    mx_msg* m = mx_msg_alloc();
    mx_buffer_pos* pos = mx_msg_pos(m);
    memcpy(pos->write, wires[i].data(), wires[i].size());
    pos->write += wires[i].size();
    mx_frame_packet* p = mx_frame_packet_new(m, kMxRtpMsgId);
    ASSERT_EQ(0, mx_rtp_parse(p)) << i;
    ASSERT_EQ(1u, described[i].size());
    EXPECT_EQ(described[i][0], rtp_canonical(p)) << i;
    if (i == 2) {
      uint32_t capture = 0;
      EXPECT_EQ(0, mx_rtp_ext_get(p->rtp.slots, 11, &capture, sizeof capture));
      EXPECT_EQ(3000u, capture);
      EXPECT_EQ(3, p->padding_len);
    }
    mx_frame_packet_unref(p);
  }
}

}  // namespace
