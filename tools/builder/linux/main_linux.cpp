/*
 * Hands the arguments after the program name to run_builder, whose result becomes the exit code.
 */
#include <iostream>

#include "commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return valmorine::builder::run_builder(arguments, std::cout, std::cerr);
}
