// A release executable that fails at start: it ends with code 1 before anything else.
int main()
{
    return 1;
}
