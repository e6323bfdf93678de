// The program whose precompiled header the test programs reuse; it runs nothing.
int main() { return 0; }
