"""The member list of the loopback access server's room.

Members are the engines that entered the room (each gets its own location: the server's base
location plus its entry number) and the made-up members given with --peer-member
ACCOUNT:FLAG:LOCATION, which never send anything. QueryRoomInfoRes lists every member but the
one asking, with the sync sequence; a member entering is pushed to the members already there as
IncSyncRoomReq (sequence + 1); --sync-seqs pushes the listed sequences to a member after its
entry, each listing the made-up members.
"""

import threading


class Members:
    def __init__(self, access, base_location, member_flag, peers, sync_seqs):
        self.access = access  # the schema module of the access messages
        self.base = base_location
        self.flag = member_flag
        self.lock = threading.Lock()
        self.entered = []  # dicts: account, location, flag, peer (UDP) or None
        self.made_up = []
        for spec in peers:
            account, flag, location = spec.split(":")
            self.made_up.append({"account": int(account), "flag": int(flag, 0),
                                 "location": int(location, 0), "peer": None})
        self.sync_seqs = sync_seqs
        self.seq = 0

    def enter(self, account, peer):
        """The location of the entering member and the pushes to send: [(peer, seq, message)]."""
        with self.lock:
            for m in self.entered:
                if m["account"] == account:
                    m["peer"] = peer
                    return m["location"], []
            location = self.base + len(self.entered)
            me = {"account": account, "location": location, "flag": self.flag, "peer": peer}
            pushes = []
            self.seq += 1
            for m in self.entered:
                if m["peer"] is not None:
                    pushes.append((m["peer"], self.sync_message(self.seq, [me])))
            self.entered.append(me)
            for s in self.sync_seqs:
                pushes.append((peer, self.sync_message(s, self.made_up)))
            return location, pushes

    def leave(self, peer):
        with self.lock:
            self.entered = [m for m in self.entered if m["peer"] != peer]

    def sync_message(self, seq, members, flag1=1):
        req = self.access.IncSyncRoomReq()
        req.uint32_seq = seq
        for m in members:
            a = req.rpt_account_list.add()
            a.uint64_account = m["account"]
            a.uint32_location_id = m["location"]
            a.uint32_flag1 = flag1
            a.uint32_flag2 = m["flag"]
        return req

    def room_info(self, room, asking):
        rsp = self.access.QueryRoomInfoRes()
        rsp.uint32_room_num = room
        with self.lock:
            rsp.uint32_seq = self.seq
            for m in self.entered + self.made_up:
                if m["account"] == asking:
                    continue
                a = rsp.rpt_account_info_list.add()
                a.uint64_account = m["account"]
                a.uint32_flag = m["flag"]
                a.uint32_location_id = m["location"]
        return rsp
