// Local pipes accept only peers of the same user: the kernel's credentials of the connected
// socket are compared with ours.
#pragma once

#include <sys/types.h>

typedef struct uv_pipe_s uv_pipe_t;

namespace lumora::base::ipc {

// True when the peer of the connected Unix socket `fd` runs as `expected_uid`.
bool PeerHasUser(int fd, uid_t expected_uid);
// The same for an accepted pipe, against this process's user.
bool PeerIsSameUser(uv_pipe_t* pipe);

}  // namespace lumora::base::ipc
