// The program's entry point; all of start-up lives in startup.cpp, where the
// tests can reach it. The session layer reaches the opening, the ending and
// the log through hooks, installed here before anything can use them.
#include "bbs/opening.h"
#include "door/startup.h"

int main(int argc, char **argv) {
    bbs_install_session_hooks();
    return lquip_main(argc, argv);
}
