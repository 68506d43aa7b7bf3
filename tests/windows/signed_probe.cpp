// A library for the signature tests: received .dll files must carry a valid signature.
extern "C" __declspec(dllexport) int v5_probe()
{
    return 5;
}
