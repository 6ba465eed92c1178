// Stands in for qemu-system-i386 in the machine's tests: it connects to the qtest
// socket its command line names ("-qtest unix:PATH") and then reads and answers
// nothing until the host closes the connection.
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string socketPath;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-qtest") == 0 && std::strncmp(argv[i + 1], "unix:", 5) == 0)
            socketPath = argv[i + 1] + 5;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return 2;
    std::strcpy(address.sun_path, socketPath.c_str());
    int const connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0 || connect(connection, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return 1;
    // Reads only so as to notice the end; the host's commands go unanswered.
    char buffer[256];
    while (read(connection, buffer, sizeof buffer) > 0) {}
    return 0;
}
