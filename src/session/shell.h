// The sysop's shell and the program spawning under it.
#pragma once

constexpr int P_WAIT = 0;   // the one run mode: wait for the program to end

int od_spawnvpe(int mode, const char *path, char *const argv[], char *const envp[]);
void sysop_shell();


// The texts around the shell unless the door sets its own.
extern const char *const default_before_shell;
extern const char *const default_after_shell;
