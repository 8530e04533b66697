/*
 * Hands control to cnui::run and returns its result as exit status.
 */
#include "shell/window.hpp"

int main() { return cnui::run(); }
