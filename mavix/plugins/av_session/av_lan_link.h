// The room connector's side of the LAN relay: the relay's received media enters the
// connector's packet handler, its "enabled" state sets the connector's LAN flags, and with
// LAN send on the connector's media leaves through the relay. Also the session reporter's
// stream reports of the data path.
#pragma once

struct mx_av_connector;
struct mx_msg;

// At setup of the first connector, when the cell "lan-relay" exists.
void mx_av_lan_attach(mx_av_connector* c);
void mx_av_lan_detach(mx_av_connector* c);
// The first connector entered the room: the relay's current state applies.
void mx_av_lan_entered(mx_av_connector* c);
// With LAN send on, a media message goes out through the relay (flag 24 set): true when it
// was handed there, with its result in *rt.
bool mx_av_lan_send(mx_av_connector* c, mx_msg* m, int* rt);
// The session reporter's "s_stream_out" / "s_stream_in" for a media message of the first
// connector (any thread).
void mx_av_report_stream(mx_av_connector* c, mx_msg* m, bool out);
