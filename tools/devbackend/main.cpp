#include <cstdio>
int main() { std::fprintf(stderr, "lumora-devbackend: not built yet\n"); return 1; }
