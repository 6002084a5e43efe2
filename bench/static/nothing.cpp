// The floor of starting a program: static, and does nothing at all. The
// display benchmark starts it behind the same caller as the door.
int main() { return 0; }
