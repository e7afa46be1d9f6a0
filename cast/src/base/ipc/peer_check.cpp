#include "base/ipc/peer_check.h"

#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

namespace lumora::base::ipc {

bool PeerHasUser(int fd, uid_t expected_uid) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
    return false;
  return cred.uid == expected_uid;
}

bool PeerIsSameUser(uv_pipe_t* pipe) {
  uv_os_fd_t fd;
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(pipe), &fd) != 0)
    return false;
  return PeerHasUser(fd, getuid());
}

}  // namespace lumora::base::ipc
