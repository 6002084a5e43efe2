// The session opening: node number, the drop-file search, a local session,
// the session record's defaults, the time cap, the line and the console.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr uint8_t DROPFILE_NOT_FOUND = 255;   // what the searches give when nothing is found

void od_init();
// Lets the session layer open and end the session (session/hooks.h). Runs
// when the program starts; od_init runs it again, which costs nothing.
void bbs_install_session_hooks();
// The texts of the sysop's status lines, chat, shell and help as the opening
// sets them; the other defaults of the record are the opening's own.
void set_default_sysop_texts();
uint8_t search_for_infofile(const char *const names[], int count, char *found_path,
                            size_t found_path_size, char *found_dir, size_t found_dir_size);
uint8_t search_in_dir(const char *const names[], int count, char *found_path,
                      size_t found_path_size, const char *dir);
bool _strmatchtail(const char *text, const char *tail);
int _accessmode(const char *path, int mode);
long _fsize(FILE *file);
