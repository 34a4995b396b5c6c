/*
 * Program entry point: the process exit status is whatever Execute returns for the command line.
 */
#include "quern/cli/commands.h"

int main(int argc, char** argv) { return quern::cli::Execute(argc, argv); }
