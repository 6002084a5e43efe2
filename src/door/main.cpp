// The program's entry point; all of start-up lives in startup.cpp, where the
// tests can reach it.
#include "door/startup.h"

int main(int argc, char **argv) { return lquip_main(argc, argv); }
