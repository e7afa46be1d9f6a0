// The log form of what the platform sends and receives: JSON bodies, WebSocket and HTTP
// frames, and key=value report rows, with the values of every secret masked. Every request,
// reply and frame log goes through it; the logger's own masking is a second net.
#pragma once

#include <string>

namespace lumora::platform {

// Masks the values of the secret keys (passwords, tickets, tokens, signatures, keys, PINs,
// the "Authorization" header) at any depth of a JSON document, inside JSON strings that hold
// JSON text, inside key=value rows and "Name: value" lines, and the extra text of an event
// 108 row (the cast's PIN). A JSON document comes back as compact JSON.
std::string MaskForLog(const std::string& text);

// Whether `key` names a secret (compared without regard to case).
bool IsSecretKey(const std::string& key);

}  // namespace lumora::platform
