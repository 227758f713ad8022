// A tiny host built only against the installed package.
#include <cstdio>

int main() {
    std::printf("ovx4 consumer linked\n");
    return 0;
}
