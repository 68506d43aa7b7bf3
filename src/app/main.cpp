#include "app/startup.h"

int main(int argc, char **argv)
{
    // Background threads must not hold the process open, and nothing is torn down in a
    // particular order: leave at once with the start sequence's code.
    app::exit_quietly(app::main_entry(argc, argv));
}
