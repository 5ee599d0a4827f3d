#include <cstdio>

// The application window does not exist yet: say so plainly instead of pretending.
int main() {
    std::puts("Quillmere: the application window is not built yet; nothing to start.");
    return 0;
}
