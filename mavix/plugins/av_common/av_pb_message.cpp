#include "plugins/av_common/av_pb_message.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/mx_list.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "net/mx_msg.h"

namespace gpb = google::protobuf;

namespace {

struct factory {
  gpb::DynamicMessageFactory dynamic{gpb::DescriptorPool::generated_pool()};
  std::unordered_map<std::string, const mx_msg_desc*> names;
  // Looked up once per type: the prototype by the row's name (rows keep their names for the
  // process's life) and the row by descriptor.
  std::unordered_map<const char*, const gpb::Message*> prototypes;
  std::unordered_map<const gpb::Descriptor*, const mx_msg_desc*> rows;
};

std::mutex g_factory_mutex;
factory* g_factory;
std::once_flag g_schema_once;
int32_t g_schema_result = -1;

factory* get_factory() {
  std::lock_guard<std::mutex> guard(g_factory_mutex);
  if (!g_factory)
    g_factory = new factory;
  return g_factory;
}

// The files of the schema live as long as the process: the generated pool reads them lazily.
std::vector<std::string>* g_files;

void register_schema() {
  gpb::FileDescriptorSet set;
  if (!set.ParseFromArray(kMxAvSchema, static_cast<int>(kMxAvSchemaSize)))
    return;
  g_files = new std::vector<std::string>();
  g_files->reserve(static_cast<size_t>(set.file_size()));
  for (const auto& file : set.file()) {
    // Files already known (linked in by another part of the process) are not added twice.
    if (gpb::DescriptorPool::generated_pool()->FindFileByName(file.name()))
      continue;
    g_files->emplace_back();
    file.SerializeToString(&g_files->back());
    gpb::DescriptorPool::InternalAddGeneratedFile(g_files->back().data(),
                                                  static_cast<int>(g_files->back().size()));
  }
  g_schema_result = 0;
}

std::unique_ptr<gpb::Message> instance_of(const char* type_name) {
  if (!type_name || mx_pb_schema_register() != 0)
    return nullptr;
  factory* f = get_factory();
  const gpb::Message* proto = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_factory_mutex);
    auto it = f->prototypes.find(type_name);
    if (it != f->prototypes.end())
      proto = it->second;
  }
  if (!proto) {
    const gpb::Descriptor* d =
        gpb::DescriptorPool::generated_pool()->FindMessageTypeByName(type_name);
    proto = d ? f->dynamic.GetPrototype(d) : nullptr;
    std::lock_guard<std::mutex> guard(g_factory_mutex);
    f->prototypes[type_name] = proto;
  }
  return std::unique_ptr<gpb::Message>(proto ? proto->New() : nullptr);
}

const mx_msg_desc* row_of_descriptor(const gpb::Descriptor* d) {
  factory* f = get_factory();
  std::lock_guard<std::mutex> guard(g_factory_mutex);
  auto it = f->rows.find(d);
  if (it != f->rows.end())
    return it->second;
  auto named = f->names.find(d->full_name());
  const mx_msg_desc* row = named == f->names.end() ? nullptr : named->second;
  f->rows[d] = row;
  return row;
}

// ---- Variant readings by the variant's own type (a missing value counts as 0 or empty).

uint64_t v_u64(const mx_variant_s* v) {
  if (!v)
    return 0;
  switch (mx_variant_type(v)) {
    case MX_VT_BOOL:
      return mx_variant_get_bool(v) ? 1 : 0;
    case MX_VT_INT8:
      return static_cast<uint64_t>(static_cast<int64_t>(mx_variant_get_int8(v)));
    case MX_VT_UINT8:
      return mx_variant_get_uint8(v);
    case MX_VT_INT16:
      return static_cast<uint64_t>(static_cast<int64_t>(mx_variant_get_int16(v)));
    case MX_VT_UINT16:
      return mx_variant_get_uint16(v);
    case MX_VT_INT32:
      return static_cast<uint64_t>(static_cast<int64_t>(mx_variant_get_int32(v)));
    case MX_VT_UINT32:
      return mx_variant_get_uint32(v);
    case MX_VT_INT64:
      return static_cast<uint64_t>(mx_variant_get_int64(v));
    case MX_VT_UINT64:
      return mx_variant_get_uint64(v);
    case MX_VT_FLOAT:
      return static_cast<uint64_t>(static_cast<int64_t>(mx_variant_get_float(v)));
    case MX_VT_DOUBLE:
      return static_cast<uint64_t>(static_cast<int64_t>(mx_variant_get_double(v)));
    default:
      return 0;
  }
}

double v_double(const mx_variant_s* v) {
  if (!v)
    return 0;
  switch (mx_variant_type(v)) {
    case MX_VT_FLOAT:
      return mx_variant_get_float(v);
    case MX_VT_DOUBLE:
      return mx_variant_get_double(v);
    case MX_VT_INT8:
    case MX_VT_INT16:
    case MX_VT_INT32:
    case MX_VT_INT64:
      return static_cast<double>(static_cast<int64_t>(v_u64(v)));
    default:
      return static_cast<double>(v_u64(v));
  }
}

std::string v_bytes(const mx_variant_s* v) {
  if (!v)
    return std::string();
  if (mx_variant_type(v) == MX_VT_STRING && mx_variant_get_str(v))
    return std::string(mx_variant_get_str(v), mx_variant_length(v));
  if (mx_variant_type(v) == MX_VT_BUFFER && mx_variant_get_buf(v))
    return std::string(static_cast<const char*>(mx_variant_get_buf(v)), mx_variant_length(v));
  return std::string();
}

// ---- Wrapper -> library message.

int32_t set_scalar(gpb::Message* m,
                   const gpb::Reflection* r,
                   const gpb::FieldDescriptor* fd,
                   const mx_variant_s* v,
                   bool add) {
  using F = gpb::FieldDescriptor;
  switch (fd->cpp_type()) {
    case F::CPPTYPE_DOUBLE:
      add ? r->AddDouble(m, fd, v_double(v)) : r->SetDouble(m, fd, v_double(v));
      return 0;
    case F::CPPTYPE_FLOAT: {
      auto x = static_cast<float>(v_double(v));
      add ? r->AddFloat(m, fd, x) : r->SetFloat(m, fd, x);
      return 0;
    }
    case F::CPPTYPE_INT64: {
      auto x = static_cast<int64_t>(v_u64(v));
      add ? r->AddInt64(m, fd, x) : r->SetInt64(m, fd, x);
      return 0;
    }
    case F::CPPTYPE_UINT64:
      add ? r->AddUInt64(m, fd, v_u64(v)) : r->SetUInt64(m, fd, v_u64(v));
      return 0;
    case F::CPPTYPE_INT32: {
      auto x = static_cast<int32_t>(v_u64(v));
      add ? r->AddInt32(m, fd, x) : r->SetInt32(m, fd, x);
      return 0;
    }
    case F::CPPTYPE_UINT32: {
      auto x = static_cast<uint32_t>(v_u64(v));
      add ? r->AddUInt32(m, fd, x) : r->SetUInt32(m, fd, x);
      return 0;
    }
    case F::CPPTYPE_BOOL: {
      bool x = (v_u64(v) & 0xFF) != 0;
      add ? r->AddBool(m, fd, x) : r->SetBool(m, fd, x);
      return 0;
    }
    case F::CPPTYPE_STRING:
      add ? r->AddString(m, fd, v_bytes(v)) : r->SetString(m, fd, v_bytes(v));
      return 0;
    case F::CPPTYPE_ENUM: {
      auto n = static_cast<int32_t>(v_u64(v));
      // A number that the enum does not define is left unset.
      if (!fd->enum_type()->FindValueByNumber(n))
        return 0;
      add ? r->AddEnumValue(m, fd, n) : r->SetEnumValue(m, fd, n);
      return 0;
    }
    default:
      return -1;
  }
}

int32_t fill(gpb::Message* m, mx_pb_message* w) {
  const gpb::Descriptor* d = m->GetDescriptor();
  const gpb::Reflection* r = m->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const gpb::FieldDescriptor* fd = d->field(i);
    auto it = w->fields.find(static_cast<uint32_t>(fd->number()));
    if (it == w->fields.end() || !it->second)
      continue;
    mx_pb_field* f = it->second;
    if (fd->type() == gpb::FieldDescriptor::TYPE_GROUP)
      return -1;
    bool message = fd->cpp_type() == gpb::FieldDescriptor::CPPTYPE_MESSAGE;
    if (fd->is_repeated()) {
      std::vector<mx_pb_field*> single{f};
      const std::vector<mx_pb_field*>& items =
          f->kind == mx_pb_field::REPEATED ? static_cast<mx_pb_repeated*>(f)->items : single;
      for (mx_pb_field* item : items) {
        if (message) {
          mx_pb_message* sub = item ? item->wrapper() : nullptr;
          if (!sub)
            continue;
          if (int32_t rc = fill(r->AddMessage(m, fd), sub))
            return rc;
        } else if (int32_t rc = set_scalar(m, r, fd, item ? item->value : nullptr, true)) {
          return rc;
        }
      }
      continue;
    }
    if (message) {
      if (mx_pb_message* sub = f->wrapper()) {
        if (int32_t rc = fill(r->MutableMessage(m, fd), sub))
          return rc;
      }
      continue;
    }
    if (int32_t rc = set_scalar(m, r, fd, f->value, false))
      return rc;
  }
  return 0;
}

// ---- Library message -> wrapper.

mx_variant_s* scalar_variant(const gpb::Message& m,
                             const gpb::Reflection* r,
                             const gpb::FieldDescriptor* fd,
                             int index) {
  using F = gpb::FieldDescriptor;
  bool rep = index >= 0;
  switch (fd->cpp_type()) {
    case F::CPPTYPE_DOUBLE:
      return mx_variant_new_double(rep ? r->GetRepeatedDouble(m, fd, index) : r->GetDouble(m, fd));
    case F::CPPTYPE_FLOAT:
      return mx_variant_new_float(rep ? r->GetRepeatedFloat(m, fd, index) : r->GetFloat(m, fd));
    case F::CPPTYPE_INT64:
      return mx_variant_new_int64(rep ? r->GetRepeatedInt64(m, fd, index) : r->GetInt64(m, fd));
    case F::CPPTYPE_UINT64:
      return mx_variant_new_uint64(rep ? r->GetRepeatedUInt64(m, fd, index) : r->GetUInt64(m, fd));
    case F::CPPTYPE_INT32:
      return mx_variant_new_int32(rep ? r->GetRepeatedInt32(m, fd, index) : r->GetInt32(m, fd));
    case F::CPPTYPE_UINT32:
      return mx_variant_new_uint32(rep ? r->GetRepeatedUInt32(m, fd, index) : r->GetUInt32(m, fd));
    case F::CPPTYPE_BOOL:
      return mx_variant_new_bool(rep ? r->GetRepeatedBool(m, fd, index) : r->GetBool(m, fd));
    case F::CPPTYPE_STRING: {
      std::string s = rep ? r->GetRepeatedString(m, fd, index) : r->GetString(m, fd);
      return mx_variant_new_strn(s.data(), s.size());
    }
    case F::CPPTYPE_ENUM:
      return mx_variant_new_int32(rep ? r->GetRepeatedEnumValue(m, fd, index)
                                      : r->GetEnumValue(m, fd));
    default:
      return nullptr;
  }
}

mx_pb_field* scalar_field(mx_variant_s* v) {
  auto* f = new mx_pb_field();
  mx_variant_release(f->value);
  f->value = v;
  return f;
}

int32_t convert(const gpb::Message& m, mx_pb_message* w) {
  w->clear();
  if (mx_pb_message_id(w) == 0) {
    const mx_msg_desc* row = row_of_descriptor(m.GetDescriptor());
    if (!row) {
      MX_LOGW("pb msg '%s' setup failed.", m.GetDescriptor()->full_name().c_str());
      return -4;
    }
    mx_pb_header* h = &w->own;
    if (w->body.prefix.message) {
      w->body.prefix.message->id = row->id;
      w->body.prefix.message->rsp_id = row->rsp_id;
    } else {
      h->id = row->id;
      h->rsp_id = row->rsp_id;
      h->family = mx_msg_family_of(row->id);
    }
    w->type_name = row->name;
    w->server_initiated = row->server_initiated;
  }
  const gpb::Descriptor* d = m.GetDescriptor();
  const gpb::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const gpb::FieldDescriptor* fd = d->field(i);
    auto number = static_cast<uint32_t>(fd->number());
    bool message = fd->cpp_type() == gpb::FieldDescriptor::CPPTYPE_MESSAGE;
    mx_pb_field* out = nullptr;
    if (fd->is_repeated()) {
      int n = r->FieldSize(m, fd);
      if (n == 0)
        continue;
      auto* rep = new mx_pb_repeated();
      for (int j = 0; j < n; ++j) {
        if (message) {
          auto* sub = new mx_pb_message();
          if (int32_t rc = convert(r->GetRepeatedMessage(m, fd, j), sub)) {
            MX_LOGW("decode pb filed '%s' failed.", fd->name().c_str());
            delete sub;
            delete rep;
            return rc;
          }
          rep->items.push_back(sub);
        } else {
          mx_variant_s* v = scalar_variant(m, r, fd, j);
          if (!v) {
            MX_LOGW("decode pb filed '%s' failed.", fd->name().c_str());
            delete rep;
            return -3;
          }
          rep->items.push_back(scalar_field(v));
        }
      }
      out = rep;
    } else if (!r->HasField(m, fd)) {
      if (fd->is_required()) {
        MX_LOGW("missing required pb filed '%s'.", fd->name().c_str());
        return -3;
      }
      continue;
    } else if (message) {
      auto* sub = new mx_pb_message();
      if (int32_t rc = convert(r->GetMessage(m, fd), sub)) {
        MX_LOGW("decode pb filed '%s' failed.", fd->name().c_str());
        delete sub;
        return rc;
      }
      out = sub;
    } else {
      mx_variant_s* v = scalar_variant(m, r, fd, -1);
      if (!v) {
        MX_LOGW("decode pb filed '%s' failed.", fd->name().c_str());
        return -3;
      }
      out = scalar_field(v);
    }
    mx_pb_message_set_field(w, number, out);
  }
  return 0;
}

void bind_to(mx_pb_message* w, mx_msg* message) {
  if (w->type_name && !w->body.prefix.message) {
    message->id = w->own.id ? w->own.id : message->id;
    message->sub = w->own.sub;
    message->rsp_id = w->own.rsp_id;
    message->rsp_sub = w->own.rsp_sub;
    if (w->own.family)
      message->family = w->own.family;
  }
  w->own = {};
  w->body.prefix.message = message;
  message->name = w->type_name;
  message->body = &w->body.prefix;
  message->flags |= MX_MSG_PB_BODY;
  if (w->server_initiated)
    message->flags |= MX_MSG_SERVER;
}

}  // namespace

// ---- Head info and body prefix.

mx_av_head_info* mx_av_head_info_new() {
  auto* h = new mx_av_head_info();
  h->ref.store(1);
  h->key = nullptr;
  return h;
}

void mx_av_head_info_ref(mx_av_head_info* info) {
  if (info)
    info->ref.fetch_add(1);
}

void mx_av_head_info_unref(mx_av_head_info* info) {
  if (!info || info->ref.fetch_sub(1) != 1)
    return;
  mx_string_free(info->key);
  delete info;
}

void mx_msg_body_release(mx_msg* message) {
  if (!message || !message->body)
    return;
  auto* b = static_cast<mx_msg_body*>(message->body);
  mx_av_head_info_unref(b->head_info);
  b->head_info = nullptr;
  if (message->flags & MX_MSG_OWNS_TEXT) {
    mx_string_free(b->text);
    if (b->extra != reinterpret_cast<void*>(1))
      mx_mem_free(b->extra);
  }
  mx_mem_free(message->body);
  message->body = nullptr;
}

// ---- Fields.

mx_pb_field::mx_pb_field(kind_t k)
    : kind(k), value(k == SCALAR ? mx_variant_new_null() : nullptr) {}

mx_pb_field::~mx_pb_field() {
  mx_variant_release(value);
}

mx_pb_message* mx_pb_field::wrapper() {
  if (kind == MESSAGE)
    return static_cast<mx_pb_message*>(this);
  if (kind == BOUND)
    return mx_pb_message_of(static_cast<mx_pb_bound*>(this)->message);
  return nullptr;
}

mx_pb_repeated::mx_pb_repeated() : mx_pb_field(REPEATED) {}

mx_pb_repeated::~mx_pb_repeated() {
  for (mx_pb_field* f : items)
    delete f;
}

mx_pb_bound::mx_pb_bound(mx_msg* m) : mx_pb_field(BOUND), message(m) {}

mx_pb_bound::~mx_pb_bound() {
  mx_msg_unref(message);
}

mx_pb_message::mx_pb_message()
    : mx_pb_field(MESSAGE), body{}, own{}, type_name(nullptr), server_initiated(false) {
  body.self = this;
}

mx_pb_message::~mx_pb_message() {
  clear();
  mx_av_head_info_unref(body.prefix.head_info);
  mx_string_free(body.prefix.text);
}

void mx_pb_message::clear() {
  for (auto& entry : fields)
    delete entry.second;
  fields.clear();
}

mx_pb_message* mx_pb_message_of(const mx_msg* message) {
  if (!message || !message->body || !(message->flags & MX_MSG_PB_BODY))
    return nullptr;
  return reinterpret_cast<mx_pb_message::body_t*>(message->body)->self;
}

uint32_t mx_pb_message_id(const mx_pb_message* w) {
  if (!w)
    return 0;
  return w->body.prefix.message ? w->body.prefix.message->id : w->own.id;
}

uint16_t mx_pb_message_family(const mx_pb_message* w) {
  if (!w)
    return 0;
  return w->body.prefix.message ? w->body.prefix.message->family : w->own.family;
}

// ---- Factory.

// Once per process, on first use or at module open.
int32_t mx_pb_schema_register() {
  std::call_once(g_schema_once, register_schema);
  return g_schema_result;
}

void mx_pb_register_names(const mx_msg_desc* table, int32_t count) {
  factory* f = get_factory();
  std::lock_guard<std::mutex> guard(g_factory_mutex);
  for (int32_t i = 0; table && i < count && table[i].id != 0; ++i) {
    if (table[i].name)
      f->names[table[i].name] = &table[i];
  }
  f->rows.clear();
}

void mx_pb_factory_free() {
  std::lock_guard<std::mutex> guard(g_factory_mutex);
  delete g_factory;
  g_factory = nullptr;
}

const mx_msg_desc* mx_pb_row_of(const std::string& full_name) {
  factory* f = get_factory();
  std::lock_guard<std::mutex> guard(g_factory_mutex);
  auto it = f->names.find(full_name);
  return it == f->names.end() ? nullptr : it->second;
}

// ---- Wrappers.

mx_pb_message* mx_pb_message_new(uint32_t id, uint32_t sub) {
  uint16_t family = mx_msg_family_of(id);
  const mx_msg_desc* d = family ? mx_msg_get_desc(family, id) : nullptr;
  if (!d)
    return nullptr;
  auto* w = new mx_pb_message();
  w->own.family = family;
  w->own.id = id;
  w->own.sub = static_cast<uint16_t>(sub);
  w->own.rsp_id = d->rsp_id;
  w->type_name = d->name;
  w->server_initiated = d->server_initiated;
  return w;
}

void* mx_pb_message_construct(mx_msg* message, const mx_msg_desc* desc) {
  if (!message)
    return nullptr;
  auto* w = new mx_pb_message();
  w->type_name = desc ? desc->name : nullptr;
  w->server_initiated = desc && desc->server_initiated;
  w->body.prefix.message = message;
  message->flags |= MX_MSG_PB_BODY;
  return &w->body.prefix;
}

void mx_pb_message_release(mx_msg* message) {
  mx_pb_message* w = mx_pb_message_of(message);
  if (!w) {
    mx_msg_body_release(message);
    return;
  }
  message->body = nullptr;
  delete w;
}

bool mx_pb_message_free(mx_pb_message* w) {
  if (!w || w->body.prefix.message)
    return false;
  delete w;
  return true;
}

mx_pb_field* mx_pb_message_get_field(mx_pb_message* w, uint32_t number) {
  if (!w)
    return nullptr;
  auto it = w->fields.find(number);
  return it == w->fields.end() ? nullptr : it->second;
}

mx_variant_s* mx_pb_message_field(mx_pb_message* w, uint32_t number) {
  if (!w)
    return nullptr;
  mx_pb_field* f = mx_pb_message_get_field(w, number);
  if (!f || f->kind != mx_pb_field::SCALAR) {
    f = new mx_pb_field();
    mx_pb_message_set_field(w, number, f);
  }
  return f->value;
}

void mx_pb_message_set_field(mx_pb_message* w, uint32_t number, mx_pb_field* field) {
  if (!w || !field)
    return;
  auto it = w->fields.find(number);
  if (it != w->fields.end()) {
    if (it->second == field)
      return;
    delete it->second;
    it->second = field;
    return;
  }
  w->fields.emplace(number, field);
}

mx_pb_message* mx_pb_message_get_message(mx_pb_message* w, uint32_t number) {
  mx_pb_field* f = mx_pb_message_get_field(w, number);
  return f ? f->wrapper() : nullptr;
}

void mx_pb_message_set_message(mx_pb_message* w, uint32_t number, mx_pb_message* sub) {
  if (!w || !sub)
    return;
  if (mx_msg* m = sub->body.prefix.message) {
    mx_msg_ref(m);
    mx_pb_message_set_field(w, number, new mx_pb_bound(m));
    return;
  }
  mx_pb_message_set_field(w, number, sub);
}

mx_pb_message* mx_pb_message_bind(mx_pb_message* w, uint32_t number, mx_msg* message) {
  if (!w || !message)
    return nullptr;
  auto it = w->fields.find(number);
  if (it == w->fields.end() || !it->second || it->second->kind != mx_pb_field::MESSAGE)
    return nullptr;
  auto* sub = static_cast<mx_pb_message*>(it->second);
  w->fields.erase(it);
  bind_to(sub, message);
  return sub;
}

bool mx_pb_message_attach(mx_pb_message* w, mx_msg* message) {
  if (!w || !message || w->body.prefix.message)
    return false;
  bind_to(w, message);
  return true;
}

int32_t mx_pb_message_encode_bytes(mx_pb_message* w, std::string* out) {
  std::unique_ptr<gpb::Message> m = instance_of(w ? w->type_name : nullptr);
  if (!m)
    return -4;
  if (int32_t rc = fill(m.get(), w))
    return rc;
  if (!m->IsInitialized() || !m->SerializeToString(out))
    return -1;
  return 0;
}

int32_t mx_pb_message_encode(mx_pb_message* w, mx_msg_writer* writer) {
  if (!writer)
    return -1;
  std::unique_ptr<gpb::Message> m = instance_of(w ? w->type_name : nullptr);
  if (!m)
    return -4;
  if (int32_t rc = fill(m.get(), w))
    return rc;
  size_t size = m->ByteSizeLong();
  uint32_t room = writer->room - writer->length;
  if (!m->IsInitialized() || size > room) {
    MX_LOG(1, "msg chunk size  %u if too small, should be larger than %u", 1576u,
           static_cast<uint32_t>(size));
    return -1;
  }
  uint8_t* at = writer->data + writer->length;
  m->SerializeWithCachedSizesToArray(at);
  mx_msg_writer_advance(writer, static_cast<uint32_t>(size));
  return 0;
}

int32_t mx_pb_message_decode_bytes(mx_pb_message* w, const uint8_t* data, uint32_t n) {
  std::unique_ptr<gpb::Message> m = instance_of(w ? w->type_name : nullptr);
  if (!m)
    return -4;
  if (n > static_cast<uint32_t>(INT32_MAX) || !m->ParseFromArray(data, static_cast<int>(n)))
    return -1;
  return convert(*m, w);
}

int32_t mx_pb_message_decode(mx_pb_message* w, mx_msg_reader* reader) {
  if (!reader)
    return -1;
  std::unique_ptr<gpb::Message> m = instance_of(w ? w->type_name : nullptr);
  if (!m)
    return -4;
  int32_t left = reader->size - static_cast<int32_t>(reader->offset);
  if (left < 0 || !m->ParseFromArray(reader->data + reader->offset, left))
    return -1;
  mx_msg_reader_skip(reader, static_cast<int32_t>(m->ByteSizeLong()));
  return convert(*m, w);
}

char* mx_pb_message_to_text(mx_pb_message* w) {
  std::unique_ptr<gpb::Message> m = instance_of(w ? w->type_name : nullptr);
  if (!m || fill(m.get(), w) != 0)
    return nullptr;
  std::string text;
  if (!gpb::TextFormat::PrintToString(*m, &text))
    return nullptr;
  char* out = static_cast<char*>(malloc(text.size() + 1));
  if (!out)
    return nullptr;
  memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

mx_string* mx_pb_string_copy(mx_pb_field* field) {
  if (!field || !field->value)
    return nullptr;
  std::string s = v_bytes(field->value);
  return s.empty() ? nullptr : mx_string_new_len(s.data(), static_cast<int32_t>(s.size()));
}

void mx_pb_std_string(std::string* out, const mx_string* text) {
  if (!out)
    return;
  if (text && text->buf && text->len > 0)
    out->assign(text->buf, static_cast<size_t>(text->len));
  else
    out->clear();
}

// ---- Message forms.

mx_variant_s* mx_pb_message_field(mx_msg* message, uint32_t number) {
  return mx_pb_message_field(mx_pb_message_of(message), number);
}

int32_t mx_pb_message_set_message(mx_msg* message, uint32_t number, mx_msg* sub) {
  mx_pb_message* w = mx_pb_message_of(message);
  if (!w || !mx_pb_message_of(sub)) {
    mx_msg_unref(sub);
    return -1;
  }
  mx_pb_message_set_field(w, number, new mx_pb_bound(sub));
  return 0;
}

int32_t mx_pb_message_set_field(mx_msg* message, uint32_t number, mx_slist* messages) {
  mx_pb_message* w = mx_pb_message_of(message);
  auto* rep = w ? new mx_pb_repeated() : nullptr;
  for (mx_slist* n = messages; n; n = n->next) {
    auto* m = static_cast<mx_msg*>(n->data);
    if (rep && mx_pb_message_of(m))
      rep->items.push_back(new mx_pb_bound(m));
    else
      mx_msg_unref(m);
  }
  mx_slist_free(messages);
  if (!rep)
    return -1;
  mx_pb_message_set_field(w, number, rep);
  return 0;
}

char* mx_pb_message_to_text(mx_msg* message) {
  return mx_pb_message_to_text(mx_pb_message_of(message));
}
