// Program entry of Zarv Desktop.

#include "app/desktop_program.h"

int main(int argc, char **argv) { return zarv::runDesktopProgram(argc, argv); }
