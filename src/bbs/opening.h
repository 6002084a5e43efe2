// The session opening: node number, the drop-file search, a local session,
// the session record's defaults, the time cap, the line and the console.
#pragma once
#include <cstdint>
#include <cstdio>

void od_init();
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
