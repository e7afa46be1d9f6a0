// The plain records of the reporting: the device description gathered once, a sample of
// the network and memory state, the summary of a finished cast, a log archive waiting for
// upload, and the room a queued record belongs to.
#pragma once

#include <cstdint>
#include <string>

namespace lumora::platform {

struct BaseNode {
  BaseNode();
  std::string model;
  std::string osversion;
  std::string cpu;
  std::string gpu;
  std::string gpuversion;
  std::string rom;
  std::string res;
};

struct DeviceNode {
  DeviceNode();
  std::string nettype;
  std::string mac;
  std::string wiredmac;
  std::string ram;
  std::string wfssid;
  std::string wfmac;
  int64_t create_time;
};

struct EndNode {
  bool lan = false;
  int64_t begin_time = 0;
  int64_t end_time = 0;
  int32_t max_room_member = 0;
  int32_t endcode = 0;
  int32_t errorcode = 0;
};

struct LogInfo {
  int64_t begin_time = 0;  // seconds
  int64_t end_time = 0;    // seconds
  std::string logpath;
};

struct NodeRoomInfo {
  NodeRoomInfo(const std::string& confid_in, uint32_t relation_id_in)
      : confid(confid_in), relation_id(relation_id_in) {}
  std::string confid;
  uint32_t relation_id;
};

}  // namespace lumora::platform
