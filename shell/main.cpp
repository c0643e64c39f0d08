/*
 * Program entry point; the process exits with whatever the shell's run returns.
 */
#include "shell/run.hpp"

int main(int argc, char** argv) { return tovalin::shell::run(argc, argv); }
