/*
 * Hands control to `run`, whose return value becomes the process's exit status.
 */
#include "app/run.hpp"

int main() { return cnui::run(); }
