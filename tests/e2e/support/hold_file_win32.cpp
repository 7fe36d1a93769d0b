// Holds a file open for reading without sharing its deletion, as a server
// or an editor may, so that nothing can be moved over it, and with `r`
// without sharing writing either, so that nothing can write it:
//
//   hold_file PATH READY [r]
//
// creates READY once it holds PATH, and lets go once READY is gone.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    DWORD share = argc == 4 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE held = CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 1;
    HANDLE ready = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(ready);
    while (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES)
        Sleep(10);
    CloseHandle(held);
    return 0;
}
