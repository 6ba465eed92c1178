// choice: the Linux way into the system. It will hand its add-on packet to the
// host kernel; until the host kernel exists it only says so.
#include <cstdio>

int main()
{
    std::printf("choice: the host kernel is not part of this build yet; there is nothing to run.\n");
    return 0;
}
