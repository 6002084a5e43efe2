// Running a program with the terminal handed over: fork, execvp, wait.
#pragma once

// Returns the program's exit status (128 + the signal when a signal ended
// it), or -1 when it cannot be run. The program runs on the sysop's console
// when that is a device of its own, never on the caller's line: with the
// line on standard input/output and no such console, its standard
// descriptors are /dev/null. envp null: the door's environment.
int spawn_wait(const char *program, char *const argv[], char *const envp[]);
