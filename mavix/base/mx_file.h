// Files, directories, the engine's version and what it learns about its host.
#pragma once

#include <cstdint>
#include <cstdio>

bool mx_file_exists(const char* path);
bool mx_file_is_regular(const char* path);
bool mx_file_is_dir(const char* path);  // follows symbolic links
bool mx_file_rename(const char* from, const char* to);
bool mx_file_remove(const char* path);
// As fopen; a file it makes, or opens for writing, is the user's alone (0600, whatever the
// umask).
FILE* mx_file_open(const char* path, const char* mode);
// Creates every missing directory along the path with mode 0755; 0 or -1.
int mx_mkdirs(const char* path);
int mx_mkdirs_mode(const char* path, unsigned mode);
char* mx_path_to_slashes(char* text);

// The user's documents folder: XDG_DOCUMENTS_DIR from the user-dirs file, else ~/Documents.
const char* mx_documents_dir();
const char* mx_documents_dir_copy(char* buffer);  // buffer of at least 256 bytes
// Resolves the documents folder from a home and a configuration folder (no caching).
bool mx_documents_dir_resolve(const char* home, const char* config_home, char* out, size_t size);
// The folder of the running program, where its resources sit.
const char* mx_resource_dir();

int32_t mx_version_int();
int32_t mx_client_version_code();
const char* mx_version_build_text();
int32_t mx_sys_terminal_type();
int32_t mx_sys_platform();
int32_t mx_sys_net_type();
const char* mx_sys_apn_type();
// The host sets its short version and build number; without both the engine text is used.
void mx_app_version_set(const char* short_version, const char* build);
const char* mx_app_version();

int mx_screen_size(uint32_t* width, uint32_t* height);
struct mx_os_version {
  int major;
  int minor;
  int patch;
};
// Named as a struct, so that the declarations hold beside the sys_info plugin's function of the
// same name (one translation unit may see both).
struct mx_os_version mx_os_version_numbers();
struct mx_os_version mx_os_version_parse(const char* text);
bool mx_metal_available();
