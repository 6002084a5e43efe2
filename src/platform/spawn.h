// Running a program with the terminal handed over: fork, execvp, wait.
#pragma once

// Returns the program's exit status, or -1 when it cannot be run.
int spawn_wait(const char *program, char *const argv[], char *const envp[]);
