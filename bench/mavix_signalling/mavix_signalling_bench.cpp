// Encode and decode of three room messages through the engine's wrapper (mx_pb_message over
// the embedded descriptors) beside libprotobuf's dynamic message serialising and parsing the
// same bytes, in the same run. Prints one figure a line: ns per message and the wrapper's
// overhead against the library.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "base/mx_variant.h"
#include "core/mx_core.h"
#include "plugins/av_common/av_msg.h"
#include "plugins/av_common/av_pb_message.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pb = google::protobuf;

constexpr int kRounds = 20000;

double ns_per(const std::function<void()>& f) {
  for (int i = 0; i < kRounds / 10; ++i)
    f();
  auto t = Clock::now();
  for (int i = 0; i < kRounds; ++i)
    f();
  return std::chrono::duration<double, std::nano>(Clock::now() - t).count() / kRounds;
}

void set_u32(mx_pb_message* w, uint32_t n, uint32_t v) {
  mx_variant_set_uint32(mx_pb_message_field(w, n), v);
}

void set_u64(mx_pb_message* w, uint32_t n, uint64_t v) {
  mx_variant_set_uint64(mx_pb_message_field(w, n), v);
}

mx_pb_message* sub(mx_pb_message* parent, uint32_t number, uint32_t id) {
  mx_pb_message* s = mx_pb_message_new(id, 0);
  mx_pb_message_set_message(parent, number, s);
  return s;
}

mx_pb_message* create_room() {
  mx_pb_message* w = mx_pb_message_new(265, 0);
  mx_pb_message* ability = sub(w, 1, 6514);
  mx_pb_message* general = sub(ability, 1, 6501);
  mx_pb_message* cpu = sub(general, 1, 6500);
  mx_variant_set_str(mx_pb_message_field(cpu, 1), "x86_64 8-core");
  set_u32(cpu, 2, 3600);
  set_u32(cpu, 3, 8);
  set_u32(general, 2, 1);
  set_u32(general, 3, 12);
  mx_variant_set_str(mx_pb_message_field(general, 5), "Linux 6.1");
  mx_variant_set_str(mx_pb_message_field(general, 7), "1.0.5.813");
  mx_pb_message* video = sub(ability, 3, 6507);
  set_u32(video, 2, 1920);
  set_u32(video, 3, 1080);
  set_u32(video, 18, 1);
  set_u64(w, 4, 8888888888ull);
  set_u32(w, 6, 2);
  mx_variant_set_int32(mx_pb_message_field(w, 503), 1);
  return w;
}

mx_pb_message* member_list() {
  mx_pb_message* w = mx_pb_message_new(268, 0);
  set_u32(w, 1, 4711);
  set_u32(w, 2, 3);
  auto* rep = new mx_pb_repeated();
  for (int i = 0; i < 16; ++i) {
    mx_pb_message* a = mx_pb_message_new(6005, 0);
    set_u64(a, 1, 1000000000ull + static_cast<uint64_t>(i));
    set_u32(a, 2, static_cast<uint32_t>(i & 3));
    set_u32(a, 3, 12);
    set_u32(a, 200, 9);
    rep->items.push_back(a);
  }
  mx_pb_message_set_field(w, 3, rep);
  return w;
}

mx_pb_message* quality_report() {
  mx_pb_message* w = mx_pb_message_new(9000, 0);
  mx_pb_message* basic = sub(w, 1, 9001);
  mx_variant_set_str(mx_pb_message_field(basic, 3), "workstation");
  set_u32(basic, 2, 6);
  set_u32(basic, 9, 1400);
  set_u64(basic, 11, 1234567890ull);
  mx_pb_message* room = sub(w, 2, 9002);
  for (uint32_t n = 1; n <= 7; ++n)
    set_u64(room, n, 1000 + n);
  mx_pb_message* net = sub(w, 3, 9003);
  for (uint32_t n = 1; n <= 25; ++n) {
    if (n <= 14)
      set_u32(net, n, n * 17);
    else
      set_u64(net, n, n * 100003ull);
  }
  mx_pb_message* send = sub(w, 9, 9010);
  auto* infos = new mx_pb_repeated();
  for (int i = 0; i < 2; ++i) {
    mx_pb_message* info = mx_pb_message_new(9009, 0);
    for (uint32_t n = 2; n <= 16; ++n)
      set_u32(info, n, n * 31 + static_cast<uint32_t>(i));
    infos->items.push_back(info);
  }
  mx_pb_message_set_field(send, 1, infos);
  mx_pb_message* cpu = sub(w, 10, 9011);
  for (uint32_t n = 1; n <= 7; ++n)
    set_u32(cpu, n, n * 3);
  return w;
}

void run(const char* label, mx_pb_message* w) {
  std::string bytes;
  if (mx_pb_message_encode_bytes(w, &bytes) != 0) {
    std::printf("%s: encode failed\n", label);
    return;
  }
  const pb::Descriptor* d =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName(w->type_name);
  pb::DynamicMessageFactory factory(pb::DescriptorPool::generated_pool());
  std::unique_ptr<pb::Message> direct(factory.GetPrototype(d)->New());
  direct->ParseFromString(bytes);

  std::string out;
  double wrap_enc = ns_per([&] {
    out.clear();
    mx_pb_message_encode_bytes(w, &out);
  });
  double lib_enc = ns_per([&] {
    out.clear();
    direct->SerializeToString(&out);
  });
  mx_pb_message* back = mx_pb_message_new(mx_pb_message_id(w), 0);
  double wrap_dec = ns_per([&] {
    mx_pb_message_decode_bytes(back, reinterpret_cast<const uint8_t*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
  });
  std::unique_ptr<pb::Message> parsed(factory.GetPrototype(d)->New());
  double lib_dec = ns_per([&] { parsed->ParseFromString(bytes); });
  mx_pb_message_free(back);
  std::printf("%s (%zu bytes): encode wrapper %.0f ns, library %.0f ns, overhead %+.0f %%\n", label,
              bytes.size(), wrap_enc, lib_enc, (wrap_enc / lib_enc - 1) * 100);
  std::printf("%s (%zu bytes): decode wrapper %.0f ns, library %.0f ns, overhead %+.0f %%\n", label,
              bytes.size(), wrap_dec, lib_dec, (wrap_dec / lib_dec - 1) * 100);
}

}  // namespace

int main() {
  if (mx_core_setup(nullptr) != 0 || mx_pb_schema_register() != 0 ||
      mx_av_msg_tables_register() != 0) {
    std::printf("engine set-up failed\n");
    return 1;
  }
  mx_pb_message* messages[] = {create_room(), member_list(), quality_report()};
  const char* labels[] = {"create-room request", "member list of 16", "quality report"};
  for (int i = 0; i < 3; ++i) {
    run(labels[i], messages[i]);
    mx_pb_message_free(messages[i]);
  }
  mx_av_msg_tables_release();
  mx_core_teardown();
  return 0;
}
