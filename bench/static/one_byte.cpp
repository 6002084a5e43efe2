// The floor of a program's first byte to its caller: static, writes one
// byte and ends. The display benchmark starts it behind the same caller as
// the door.
#include <unistd.h>

int main() { return write(1, "x", 1) == 1 ? 0 : 1; }
