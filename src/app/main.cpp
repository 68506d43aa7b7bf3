#include "app/startup.h"
#include "shell/high_dpi.h"

int main(int argc, char **argv)
{
    shell::enable_high_dpi();
    // Background threads must not hold the process open, and nothing is torn down in a
    // particular order: leave at once with the start sequence's code.
    app::exit_quietly(app::main_entry(argc, argv));
}
