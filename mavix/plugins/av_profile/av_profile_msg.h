// The signalling schema's message functions that the quality report is handed to (room session
// and signalling layer). They are weak references: without that layer the report is built and
// kept in its file, and not sent.
#pragma once

#include <cstdint>

struct mx_msg;
struct mx_slist;
struct mx_variant_s;

// A signalling message whose body is the protobuf wrapper message of that id.
mx_msg* mx_av_msg_new(uint32_t id, uint32_t flags) __attribute__((weak));
// The variant of a scalar field, made when missing; the caller writes the value into it.
mx_variant_s* mx_pb_message_field(mx_msg* message, uint32_t number) __attribute__((weak));
// Sets a sub-message field; the message takes the caller's reference.
int32_t mx_pb_message_set_message(mx_msg* message, uint32_t number, mx_msg* sub)
    __attribute__((weak));
// Sets a repeated sub-message field from a list of messages; takes their references.
int32_t mx_pb_message_set_field(mx_msg* message, uint32_t number, mx_slist* messages)
    __attribute__((weak));
char* mx_pb_message_to_text(mx_msg* message) __attribute__((weak));  // free()
void mx_msg_set_flags(mx_msg* message, uint32_t flags) __attribute__((weak));
uint32_t mx_msg_seq(const mx_msg* message) __attribute__((weak));
void mx_msg_unref(mx_msg* message) __attribute__((weak));

// The functions the report is built with: the signalling layer's by default.
struct mx_report_schema {
  mx_msg* (*msg_new)(uint32_t id, uint32_t flags);
  mx_variant_s* (*field)(mx_msg* message, uint32_t number);
  int32_t (*set_message)(mx_msg* message, uint32_t number, mx_msg* sub);
  int32_t (*set_field)(mx_msg* message, uint32_t number, mx_slist* messages);
  char* (*to_text)(mx_msg* message);
  void (*set_flags)(mx_msg* message, uint32_t flags);
  uint32_t (*seq)(const mx_msg* message);
  void (*unref)(mx_msg* message);
};

// Null when the signalling layer is not built in (and no other schema was installed).
const mx_report_schema* mx_report_schema_get();
// Installs another schema (tests record the hand-over with one); null restores the default.
void mx_report_schema_set(const mx_report_schema* schema);
