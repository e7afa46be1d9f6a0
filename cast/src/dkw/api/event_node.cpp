#include "dkw/event_node.h"

#include "dkw/util/clock.h"

namespace lumora::platform {

EventNode::EventNode(int32_t event_code, int32_t result_code, const std::string& extra)
    : event_code(event_code), result_code(result_code), extra(extra), time(NowMs()) {}

}  // namespace lumora::platform
