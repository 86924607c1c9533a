// A stand-in for the launcher in the self-update tests: built once per
// version, it prints the version it was built as and nothing else.
#include <cstdio>

int main() {
    std::puts(TINY_VERSION);
    return 0;
}
