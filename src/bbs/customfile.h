// The custom drop file: a BBS's own one-value-a-line layout, described line
// by line in LQUIP.CFG and read while the configuration file is read.
#pragma once

// "CustomFileName": finds the file in info_path, the current directory and
// the RA, QUICK, PCB and BBS directories, opens it and presets the session
// record for it. No effect when one is open already or it cannot be opened.
void custom_file_open(const char *name);
// "CustomFileLine": reads the next line of the open file and stores it as
// the named line type says. No effect when no file is open.
void custom_file_line(const char *type);
bool custom_file_is_open();
void custom_file_close();
