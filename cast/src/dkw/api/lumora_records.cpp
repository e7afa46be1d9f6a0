#include "dkw/lumora_records.h"

#include <ostream>

namespace lumora {

std::string MaskedPin(const std::string& pin) {
  return pin.empty() ? std::string() : std::string("***");
}

std::ostream& operator<<(std::ostream& out, const InitializeParam& p) {
  return out << "lumora_app_type:" << p.lumora_app_type << " corpid:" << p.corpid
             << " nick:" << p.nick << " insid:" << p.insid << " ins_type:" << p.ins_type
             << " ins_subtype:" << p.ins_subtype << " language:" << p.language << " role:" << p.role
             << " ui_version:" << p.ui_version << " config_url:" << p.config_url
             << " using_mavix:" << (p.using_mavix ? 1 : 0)
             << " is_audio_enable:" << (p.is_audio_enable ? 1 : 0)
             << " is_extend_screen_enable:" << (p.is_extend_screen_enable ? 1 : 0);
}

std::ostream& operator<<(std::ostream& out, const RegisterParam& p) {
  return out << "username:" << p.username << " nick:" << p.nick << " role:" << p.role
             << " insid:" << p.insid;
}

std::ostream& operator<<(std::ostream& out, const LoginParam& p) {
  return out << "login param:"
             << " username:" << p.username << " nick:" << p.nick << " role:" << p.role
             << " insid:" << p.insid;
}

std::ostream& operator<<(std::ostream& out, const AuthParam&) {
  return out;
}

std::ostream& operator<<(std::ostream& out, const CastParam& p) {
  return out << "InviteParam param:"
             << " pin:" << MaskedPin(p.pin) << " dkwuid:" << p.dkwuid << " type:" << p.type
             << " appid:" << p.appid << " corpid:" << p.corpid;
}

std::ostream& operator<<(std::ostream& out, const DkwUser& p) {
  return out << "dkwuid:" << p.dkwuid << " appid:" << p.appid << " corpid:" << p.corpid
             << " role:" << p.role << " insid:" << p.insid << " device_name:" << p.device_name
             << " platform:" << p.platform << " version:" << p.version << " model:" << p.model
             << " os_version:" << p.os_version << " discovery_info:" << p.discovery_info;
}

std::ostream& operator<<(std::ostream& out, const DkwUserInner& u) {
  return out << static_cast<const DkwUser&>(u) << " dkwuid:" << u.dkwuid << " role:" << u.role
             << " device_name:" << u.device_name << " platform:" << u.platform
             << " lan_ip:" << u.lan_ip << " port:" << u.lan_port
             << " meeting_code:" << u.meeting_code << " meeting_app_uid:" << u.meeting_app_uid;
}

std::ostream& operator<<(std::ostream& out, const InviteeParam& p) {
  return out << "confid:" << p.confid << " inviteer:" << p.inviteer;
}

std::ostream& operator<<(std::ostream& out, const RecoveryInfo& p) {
  return out << "invitee_id:" << p.invitee_id << " invitee_device_name:" << p.invitee_device_name
             << " last_exit_time:" << p.last_exit_time << " reinvite:" << (p.reinvite ? 1 : 0);
}

std::ostream& operator<<(std::ostream& out, const CorpTokenInfo& p) {
  return out << " token_rest:" << p.token_rest;
}

std::ostream& operator<<(std::ostream& out, const UpdateInfo& p) {
  return out << "need_update:" << (p.need_update ? 1 : 0) << " url:" << p.url
             << " md5_string:" << p.md5_string << " b_force_update:" << (p.b_force_update ? 1 : 0)
             << " msg:" << p.msg << " force_url:" << p.force_url << " extra:" << p.extra;
}

std::ostream& operator<<(std::ostream& out, const DKWStreamInfo& p) {
  return out << "DKWStreamInfo:{ dkwuid:" << p.dkwuid << " stream_id:" << p.stream_id
             << " direction:" << p.direction << " track_type:" << p.track_type
             << " media_type:" << p.media_type << " active" << (p.active ? 1 : 0) << "}";
}

}  // namespace lumora
