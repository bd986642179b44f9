// A process that does nothing until it is ended: something to list and to kill.
#include <windows.h>

int main()
{
    Sleep(INFINITE);
    return 0;
}
