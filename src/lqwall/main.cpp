// lqwall: the sysop's tool for Lastquip's wall and remarks.
#include "lqwall/cli.h"

int main(int argc, char **argv) { return lqwall::run_command_line(argc, argv); }
