// The engine's result codes. Every engine function that returns an int32 result returns MX_OK
// or one of these negative codes; the values are part of the exported interface and of what
// hosts and peers read back, so they never change. Some values carry a second name where a
// layer gives the same number its own meaning.
#pragma once

enum mavix_result {
  MX_OK = 0,
  MX_EFAIL = -1,        // generic failure
  MX_ENOHANDLER = -2,   // no handler took it; a signal emission goes on
  MX_EAGAIN = -2,       // a codec has nothing to give yet: no picture decoded, no output queued
  MX_ENOSPACE = -2,     // the text does not fit the caller's buffer
  MX_ERECORD_MEM = -2,  // a parameter-set record cannot be allocated
  MX_EINVAL = -3,       // invalid argument at cell, property or module level
  MX_EREFUSED = -4,     // start refused, or protocol-buffer type unknown
  MX_ETAKEN = -4,       // a video view took the frame: the emission ends there
  MX_ECONN_TIMEOUT = -60,
  MX_EPENDING = -100,   // the result comes later (a start pending is a success)
  MX_EBUSY = -101,      // shutting down, or a setting that must come before the first channel
  MX_EEXIST = -103,     // a channel or stream with that id already exists
  MX_EPARAM = -104,     // invalid parameter or value of the wrong type
  MX_ENULL = -105,      // missing object
  MX_ENOTFOUND = -106,  // no cell, property, command, signal, event, channel or stream
  MX_ETIMEDOUT = -107,  // a wait or request timed out, or the link went silent
  MX_ENOTSTARTED = -110,
  MX_ENOTSUP = -111,        // the operation is not supported by this object (pause, output path)
  MX_EWORKER_SETUP = -112,  // the worker-mode engine thread could not be set up
  MX_EACCESS_KEY = -112,    // invalid access-point key
  MX_ERTP_MEM = -112,       // the RTP layers could not allocate a source or a report block
  MX_ENOMEM = -113,
  MX_EWRONG_THREAD = -114,  // called from the wrong thread (engine core)
  MX_EUNSUPPORTED = -114,   // format, frame type or device switch not supported
  MX_ENO_GATEWAY = -114,    // the gateway ping finds no active interface with a gateway
  MX_ESHORT_FRAME = -119,   // a frame holds fewer bytes than its format calls for
  MX_ELOADER = -120,        // a loader job ended with an error
  MX_ECODEC = -120,         // a codec cannot be created, opened or configured
  MX_ENOCAPTURE = -130,     // nothing to capture, or the capture start failed
  MX_ECAPTURE_STOP = -131,  // the capture stream did not stop
  MX_ECLOSED = -151,        // connection closed without an error of its own
  MX_ECONNECT = -152,       // connect or TLS connect failure
  MX_EROOM_QUERY = -153,
  MX_ECODEC_CLOSED = -203,
  MX_ENO_OUTPUT = -205,    // a frame was taken without output
  MX_EHTTP_CLOSED = -206,  // the HTTP peer closed with nothing outstanding
};
