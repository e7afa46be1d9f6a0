// The client's side of what received traffic asks besides its store: the
// bridge's cookies, the global store's window flag, the message manager's
// delivery and sending, the log upload and the session's toast.
#pragma once

#include "network/receive_neighbours.h"

// The process's neighbours, handed by the IM connection to each dispatcher it makes.
ReceiveNeighbours& imReceiveNeighbours();
