// The protocol-buffer codec of the room protocol: the embedded schema goes into the library's
// generated pool, messages are built and parsed through a dynamic factory and reflection, and
// engine code works on `mx_pb_message`, a wrapper that keeps field values as engine variants
// keyed by field number and that can be the body of a network message.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct mx_msg;
struct mx_msg_desc;
struct mx_msg_reader;
struct mx_msg_writer;
struct mx_slist;
struct mx_string;
struct mx_variant_s;

// The signalling head context of the room connector, shared by the messages that carry it.
struct mx_av_head_info {
  std::atomic<int64_t> ref;
  uint32_t relation_id;
  uint32_t room_num;
  uint64_t account;
  mx_string* key;  // session key, or null
  uint32_t location;
};

mx_av_head_info* mx_av_head_info_new();  // count 1
void mx_av_head_info_ref(mx_av_head_info* info);
void mx_av_head_info_unref(mx_av_head_info* info);  // frees with its key at zero

// The prefix every signalling body starts with; a message's body pointer points at it.
struct mx_msg_body {
  mx_msg* message;
  int32_t result;   // the server's return code
  mx_string* text;  // return text, or null
  void* extra;      // freed with the text under flag 21; the app encoder sets it to 1
  mx_av_head_info* head_info;
};

// Drops the head info, frees text and extra block under flag 21, frees the body.
void mx_msg_body_release(mx_msg* message);

// ---- Fields.

struct mx_pb_message;

struct mx_pb_field {
  enum kind_t : char { SCALAR = 0, REPEATED = '[', MESSAGE = '{', BOUND = '&' };
  explicit mx_pb_field(kind_t k = SCALAR);
  virtual ~mx_pb_field();
  mx_pb_field(const mx_pb_field&) = delete;
  mx_pb_field& operator=(const mx_pb_field&) = delete;
  // The wrapper this entry stands for (a sub-message or a bound message's body), else null.
  mx_pb_message* wrapper();

  kind_t kind;
  mx_variant_s* value;  // scalars: a variant of the field's type (null variant until set)
};

struct mx_pb_repeated : mx_pb_field {
  mx_pb_repeated();
  ~mx_pb_repeated() override;
  std::vector<mx_pb_field*> items;  // owned
};

// A sub-wrapper bound to a network message: the entry holds a reference to that message.
struct mx_pb_bound : mx_pb_field {
  explicit mx_pb_bound(mx_msg* message);  // takes the caller's reference
  ~mx_pb_bound() override;
  mx_msg* message;
};

struct mx_pb_header {
  uint16_t family;
  uint32_t id;
  uint16_t sub;
  uint32_t rsp_id;
  uint16_t rsp_sub;
};

struct mx_pb_message : mx_pb_field {
  mx_pb_message();
  ~mx_pb_message() override;
  void clear();

  // Standard layout, so the message's body pointer (the prefix) leads back to the wrapper.
  struct body_t {
    mx_msg_body prefix;
    mx_pb_message* self;
  } body;
  mx_pb_header own;  // the header while unbound
  const char* type_name;
  bool server_initiated;
  std::unordered_map<uint32_t, mx_pb_field*> fields;  // owned
};

// The wrapper behind a message's body (flag 12), else null.
mx_pb_message* mx_pb_message_of(const mx_msg* message);
// The wrapper's header fields: the bound message's, else its own.
uint32_t mx_pb_message_id(const mx_pb_message* w);
uint16_t mx_pb_message_family(const mx_pb_message* w);

// ---- Factory and schema.

// The embedded schema (serialised file descriptors, generated at build time from the .proto
// files of plugins/av_protos/proto).
extern const unsigned char kMxAvSchema[];
extern const unsigned int kMxAvSchemaSize;

// Registers the schema in the generated pool once per process; 0 or -1.
int32_t mx_pb_schema_register();
// Enters each row's name -> row in the factory's name map.
void mx_pb_register_names(const mx_msg_desc* table, int32_t count);
// Drops the factory (prototypes and name map); made again on next use.
void mx_pb_factory_free();
const mx_msg_desc* mx_pb_row_of(const std::string& full_name);

// ---- Wrappers.

// An unbound wrapper of the row of `id` (null for an unknown family or id).
mx_pb_message* mx_pb_message_new(uint32_t id, uint32_t sub);
// Body constructor of the protocol-buffer rows: a wrapper bound to the message.
void* mx_pb_message_construct(mx_msg* message, const mx_msg_desc* desc);
// Release of the protocol-buffer rows.
void mx_pb_message_release(mx_msg* message);
// Frees an unbound wrapper (true); a bound one stays with its message (false).
bool mx_pb_message_free(mx_pb_message* w);

mx_variant_s* mx_pb_message_field(mx_pb_message* w, uint32_t number);
mx_pb_field* mx_pb_message_get_field(mx_pb_message* w, uint32_t number);
// Stores the field (owned from then on); replaces an earlier one.
void mx_pb_message_set_field(mx_pb_message* w, uint32_t number, mx_pb_field* field);
// The sub-wrapper under number (a plain or a bound one), or null.
mx_pb_message* mx_pb_message_get_message(mx_pb_message* w, uint32_t number);
// Stores a sub-wrapper; for a bound one the entry takes a reference to its message. Null is
// ignored.
void mx_pb_message_set_message(mx_pb_message* w, uint32_t number, mx_pb_message* sub);
// Takes the sub-message under number out of w and makes it the body of message; null when
// there is none or it is already bound.
mx_pb_message* mx_pb_message_bind(mx_pb_message* w, uint32_t number, mx_msg* message);
// Makes w the body of message; false when w is already bound.
bool mx_pb_message_attach(mx_pb_message* w, mx_msg* message);

// 0; -4 unknown type; -1 when it does not fit or cannot be serialised; -3 conversion error.
int32_t mx_pb_message_encode(mx_pb_message* w, mx_msg_writer* writer);
int32_t mx_pb_message_encode_bytes(mx_pb_message* w, std::string* out);
// 0; -4 unknown type or a type without a row; -1 bytes that do not parse; -3 a missing
// required field or a value that cannot be read.
int32_t mx_pb_message_decode(mx_pb_message* w, mx_msg_reader* reader);
int32_t mx_pb_message_decode_bytes(mx_pb_message* w, const uint8_t* data, uint32_t n);
// The library's text form (malloc, free()), or null for an unknown type.
char* mx_pb_message_to_text(mx_pb_message* w);

mx_string* mx_pb_string_copy(mx_pb_field* field);  // null when empty
void mx_pb_std_string(std::string* out, const mx_string* text);

// ---- The forms the quality report calls (plugins/av_profile/av_profile_msg.h): they work on
// the network message whose body is the wrapper.

mx_variant_s* mx_pb_message_field(mx_msg* message, uint32_t number);
int32_t mx_pb_message_set_message(mx_msg* message, uint32_t number, mx_msg* sub);
int32_t mx_pb_message_set_field(mx_msg* message, uint32_t number, mx_slist* messages);
char* mx_pb_message_to_text(mx_msg* message);
