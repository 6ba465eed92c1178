// A deliberately wrong image: it imports from a Windows DLL, which the image
// check must refuse.
extern "C" __declspec(dllimport) unsigned long __stdcall GetTickCount();

extern "C" int imageMain(void*, unsigned, void*)
{
    return static_cast<int>(GetTickCount());
}
